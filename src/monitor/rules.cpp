// The monitor's engine-free rules: catalogues, display texts, categories,
// order and the query queue.
#include "monitor/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "util/text.h"

namespace monitor {
namespace {

// Turns raw counter texts and session records of both engines into what a snapshot shows.
// make_metric joins a catalogue entry with its raw text and a display text chosen by key; the
// classifiers give each session a category, and build_query_queue later distributes sessions by
// exactly those words, so classification has to come first. No function here keeps state between
// calls, and only now_ms depends on something besides its arguments and the constants.
constexpr std::array<MetricSpec, 19> kMysqlMetrics{{
    {"Uptime", "Tiempo activo", "server"},
    {"Threads_connected", "Conexiones activas", "connections"},
    {"Threads_running", "Hilos ejecutando", "connections"},
    {"Max_used_connections", "Máx. conexiones usadas", "connections"},
    {"Questions", "Consultas totales", "queries"},
    {"Queries", "Queries", "queries"},
    {"Slow_queries", "Consultas lentas", "queries"},
    {"Bytes_received", "Bytes recibidos", "traffic"},
    {"Bytes_sent", "Bytes enviados", "traffic"},
    {"Open_tables", "Tablas abiertas", "tables"},
    {"Opened_tables", "Tablas abiertas (total)", "tables"},
    {"Table_locks_waited", "Bloqueos de tabla (espera)", "tables"},
    {"Aborted_connects", "Conexiones abortadas", "connections"},
    {"Innodb_buffer_pool_read_requests", "InnoDB lecturas buffer", "innodb"},
    {"Innodb_buffer_pool_reads", "InnoDB lecturas disco", "innodb"},
    {"Innodb_rows_read", "InnoDB filas leídas", "innodb"},
    {"Innodb_rows_inserted", "InnoDB filas insertadas", "innodb"},
    {"Innodb_rows_updated", "InnoDB filas actualizadas", "innodb"},
    {"Innodb_rows_deleted", "InnoDB filas eliminadas", "innodb"},
}};

// Order is a contract here: the PostgreSQL snapshot fills entries by index, 0 to 4 one by one and
// 5 to 17 from counter columns 1 to 13. The keys matter as well, since "Uptime" and "temp_bytes"
// select a special display format.
constexpr std::array<MetricSpec, 18> kPgMetrics{{
    {"Uptime", "Tiempo activo", "server"},
    {"numbackends", "Conexiones a esta BD", "connections"},
    {"Threads_connected", "Conexiones totales", "connections"},
    {"Threads_running", "Consultas activas", "connections"},
    {"max_connections", "Máx. conexiones", "connections"},
    {"xact_commit", "Transacciones confirmadas", "transactions"},
    {"xact_rollback", "Transacciones revertidas", "transactions"},
    {"blks_read", "Bloques leídos (disco)", "cache"},
    {"blks_hit", "Bloques en caché", "cache"},
    {"tup_returned", "Filas devueltas", "queries"},
    {"tup_fetched", "Filas leídas", "queries"},
    {"tup_inserted", "Filas insertadas", "queries"},
    {"tup_updated", "Filas actualizadas", "queries"},
    {"tup_deleted", "Filas eliminadas", "queries"},
    {"conflicts", "Conflictos", "queries"},
    {"deadlocks", "Deadlocks", "queries"},
    {"temp_files", "Archivos temp.", "queries"},
    {"temp_bytes", "Bytes temp.", "queries"},
}};

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

std::string format_uptime(std::uint64_t n) {
    const std::uint64_t d = n / 86400;
    const std::uint64_t h = (n % 86400) / 3600;
    const std::uint64_t m = (n % 3600) / 60;
    const std::uint64_t s = n % 60;
    // Only the largest units are shown: 93784 gives "1d 2h 3m" and drops the 4 seconds, while 3600
    // gives "1h 0m 0s".
    if (n >= 86400) return fmt::format("{}d {}h {}m", d, h, m);
    if (n >= 3600) return fmt::format("{}h {}m {}s", h, m, s);
    if (n >= 60) return fmt::format("{}m {}s", m, s);
    return fmt::format("{}s", s);
}

// n / unit with `digits` decimals, rounded exactly (a half upwards) in
// integers, so that no binary fraction decides the last digit.
std::string scaled(std::uint64_t n, std::uint64_t unit, int digits) {
    // 128 bits because n * 100 can exceed 64 bits for large n. Only 1 and 2 are meaningful for
    // `digits`: anything but 1 scales by 100.
    const unsigned __int128 factor = digits == 1 ? 10 : 100;
    // Adding half the unit before the division rounds to nearest. For n = 1536, unit 1024 and one
    // digit: (15360 + 512) / 1024 = 15, shown as "1.5".
    const auto whole =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * factor + unit / 2) / unit);
    const auto f = static_cast<std::uint64_t>(factor);
    // The remainder is padded with zeros to `digits` places: 205 with factor 100 is "2.05", and
    // would read "2.5" without the padding.
    return fmt::format("{}.{:0{}}", whole / f, whole % f, digits);
}

// The unit is chosen from n before rounding, so 1048575, one byte short of a megabyte, shows as
// "1024.0 KB" and not as "1.0 MB".
std::string format_bytes(std::uint64_t n) {
    if (n < kKiB) return fmt::format("{} B", n);
    if (n < kMiB) return scaled(n, kKiB, 1) + " KB";
    if (n < kGiB) return scaled(n, kMiB, 1) + " MB";
    return scaled(n, kGiB, 2) + " GB";
}

// Case-sensitive; the classifiers lower their texts before they call it.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

// A view of the array above, which has static storage, so the span stays valid for the whole run.
const std::span<const MetricSpec> kMysqlMonitorMetrics = kMysqlMetrics;
const MetricSpec kMysqlMaxConnectionsMetric = {"max_connections", "Máx. conexiones permitidas",
                                               "connections"};
const std::span<const MetricSpec> kPgMonitorMetrics = kPgMetrics;

MonitorMetric make_metric(const MetricSpec& spec, std::string raw) {
    MonitorMetric metric;
    metric.key = std::string(spec.key);
    metric.label = std::string(spec.label);
    // Has to come before the next line, which moves `raw` away.
    metric.value = format_metric_value(spec.key, raw);
    metric.raw = std::move(raw);
    metric.group = std::string(spec.group);
    return metric;
}

std::uint64_t read_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        // One foreign character voids the whole text: "12a" gives 0, not 12, and so does a second
        // "+".
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
        // value 1844674407370955161 a final 5 still fits and gives 2^64-1; a final 6 returns 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Keys are compared exactly. An unreadable text under a formatted key shows as "0s" or "0 B",
// while the metric's `raw` keeps what the server sent.
std::string format_metric_value(std::string_view key, std::string_view raw) {
    if (key == "Uptime") return format_uptime(read_unsigned_decimal(raw));
    if (key == "Bytes_received" || key == "Bytes_sent" || key == "temp_bytes") {
        return format_bytes(read_unsigned_decimal(raw));
    }
    return std::string(raw);
}

std::string first_two_words(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means that the scan is between words; any other value is the byte where the current
    // word began.
    std::size_t start = std::string_view::npos;
    std::size_t at = 0;
    // Stops as soon as the second word is closed, so the rest of a long text is not decoded.
    while (at < text.size() && words.size() < 2) {
        // Remembered because decoding moves `at` past the character, while a word must end before
        // its white space.
        const std::size_t here = at;
        std::optional<char32_t> code_point = util::utf8_next(text, at);
        if (!code_point) ++at;  // a stray byte is part of a word
        const bool white = code_point && util::is_unicode_white_space(*code_point);
        if (white && start != std::string_view::npos) {
            words.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = here;
        }
    }
    // A word that reaches the end of the text has no white space to close it. For "one two" the
    // loop stores only "one", and "two" is added here.
    if (words.size() < 2 && start != std::string_view::npos) words.push_back(text.substr(start));
    std::string joined;
    for (std::string_view word : words) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(word);
    }
    return joined;
}

bool has_info(const MonitorProcess& process) {
    return process.info && !util::is_blank(*process.info);
}

std::string classify_mysql_process(const MonitorProcess& process) {
    const std::string command = util::to_lower_ascii(process.command);
    const std::string state = util::to_lower_ascii(process.state);
    if (command == "sleep") return "idle";
    // Tested before the state words: such service threads often report a state with "waiting" in
    // it while they have nothing to do, and would otherwise fill the waiting list.
    if (command == "daemon" || command == "connect" || command == "binlog dump") return "other";
    // Substrings of the lowered state, so "Waiting for table metadata lock" matches. A match
    // outranks the statement text: a blocked query is waiting, not running.
    for (std::string_view word : {"wait", "lock", "queue", "pending", "blocked"}) {
        if (contains(state, word)) return "waiting";
    }
    if (command == "query" || command == "execute" || command == "prepare") {
        // A statement command that shows no statement text counts as queued.
        return has_info(process) ? "running" : "queued";
    }
    return has_info(process) ? "running" : "other";
}

std::string classify_pg_process(const MonitorProcess& process) {
    const std::string command = util::to_lower_ascii(process.command);
    const std::string state = util::to_lower_ascii(process.state);
    // An exact comparison, so that "idle in transaction" gets past it and reaches the next test.
    if (command == "idle") return "idle";
    // An open transaction without a running statement counts as waiting, since it can hold locks.
    // The state tests apply to every remaining command, so a session with command "unknown" and
    // state "Lock/relation" is waiting too.
    if (contains(command, "idle in transaction") || contains(state, "lock") ||
        contains(state, "wait")) {
        return "waiting";
    }
    if (command == "active") return has_info(process) ? "running" : "queued";
    // A session whose state the server withholds (another role's session
    // seen without the right to read its statistics, or a background
    // process) shows "<insufficient privilege>" or nothing as its statement:
    // that says nothing about it running.
    if (command == "unknown") return "other";
    return has_info(process) ? "running" : "other";
}

void sort_processes(std::vector<MonitorProcess>& processes) {
    std::stable_sort(
        processes.begin(), processes.end(),
        [](const MonitorProcess& a, const MonitorProcess& b) { return a.time > b.time; });
}

QueryQueue build_query_queue(const std::vector<MonitorProcess>& processes,
                             const StatusMap& status) {
    QueryQueue queue;
    // Sessions are copied, so the caller's list stays complete. Those with category "idle" or
    // "other" enter no list.
    for (const MonitorProcess& process : processes) {
        if (process.category == "running") {
            queue.running.push_back(process);
        } else if (process.category == "waiting") {
            queue.waiting.push_back(process);
        } else if (process.category == "queued") {
            queue.queued.push_back(process);
        }
    }
    // Sorted again so that the order of the lists does not depend on how the caller ordered
    // `processes`.
    sort_processes(queue.running);
    sort_processes(queue.waiting);
    sort_processes(queue.queued);
    auto counter = [&status](const char* name) -> std::uint64_t {
        auto it = status.find(name);
        return it == status.end() ? 0 : read_unsigned_decimal(it->second);
    };
    // These names are looked up for both engines; the PostgreSQL snapshot builds a small map with
    // the same keys. An unreadable value counts as 0, like a missing one.
    queue.threads_running = counter("Threads_running");
    queue.threads_connected = counter("Threads_connected");
    queue.table_locks_waited = counter("Table_locks_waited");
    return queue;
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Without the check a clock set before 1970 would wrap to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace monitor
