#pragma once
// The monitor's rules that need no server: the counter catalogues, display
// texts of counters, the categories of sessions, their order and the query
// queue. Private to src/monitor (and its tests).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/monitor.h"

namespace monitor {

// Counter name (MySQL status variable, or PostgreSQL counter) to its text.
using StatusMap = std::unordered_map<std::string, std::string>;

struct MetricSpec {
    std::string_view key;
    std::string_view label;
    std::string_view group;
};

// The 19 status counters a MySQL snapshot shows when the server has them,
// in display order.
extern const std::span<const MetricSpec> kMysqlMonitorMetrics;
// Appended after them from the server variables.
extern const MetricSpec kMysqlMaxConnectionsMetric;
// The 18 metrics of a PostgreSQL snapshot, always all, in display order.
extern const std::span<const MetricSpec> kPgMonitorMetrics;

MonitorMetric make_metric(const MetricSpec& spec, std::string raw);

// 0..2^64-1 written in ASCII digits, one leading "+" allowed; anything else
// (empty, a sign alone, a minus, blanks, out of range) gives 0.
std::uint64_t read_unsigned_decimal(std::string_view text);

// The display text of a counter: "Uptime" as days/hours/minutes/seconds,
// the byte counters as B/KB/MB/GB, every other key its raw text unchanged.
std::string format_metric_value(std::string_view key, std::string_view raw);

// The first two words of a text (split at Unicode white space, empty pieces
// skipped) joined by one blank; fewer words give what there is.
std::string first_two_words(std::string_view text);

// A statement text worth showing: present and not only Unicode white space.
bool has_info(const MonitorProcess& process);

std::string classify_mysql_process(const MonitorProcess& process);
std::string classify_pg_process(const MonitorProcess& process);

// Longest `time` first; equal times keep their order.
void sort_processes(std::vector<MonitorProcess>& processes);

// The running, waiting and queued sessions, each list sorted, with the
// three server counters read from the status map (missing ones 0).
QueryQueue build_query_queue(const std::vector<MonitorProcess>& processes, const StatusMap& status);

// Milliseconds since 1970 now; 0 when the clock is earlier.
std::uint64_t now_ms();

}  // namespace monitor
