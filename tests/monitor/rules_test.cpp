// The monitor's rules without a server: counters read and shown, version
// words, session categories, their order, the query queue, the rows of both
// engines' session lists and the snapshot's JSON.
#include "monitor/rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/engine.h"

namespace monitor {
namespace {

using Text = std::optional<std::string>;

// An accepted number is one optional plus sign followed by digits and nothing else, so even a
// blank at either end is refused. Refused text gives 0, which callers cannot tell from a real
// zero. The upper limit is exact: 18446744073709551615 is read as it stands, and one more gives 0
// instead of wrapping or stopping at the maximum.
TEST(MonitorRules, ReadUnsignedDecimal) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"+5", 5},
        {"+", 0},
        {"-", 0},
        {"++5", 0},
        {"-1", 0},
        {" 5", 0},
        {"5 ", 0},
        {"1.5", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_unsigned_decimal(c.text), c.expected) << c.text;
}

// The key picks the format, and its case matters: "Uptime" is shown as a duration, while "uptime"
// passes its raw text through. Under a duration or byte key unreadable text counts as zero ("abc"
// becomes "0s"), but under any other key here it is shown unchanged ("blks_hit" keeps "abc").
TEST(MonitorRules, FormatMetricValue) {
    struct Case {
        const char* key;
        const char* raw;
        const char* expected;
    };
    // Durations start at the largest unit that is not zero and drop the seconds from one day up:
    // 90061 is 86400 + 3600 + 60 + 1, shown as "1d 1h 1m". The byte unit is chosen before
    // rounding, so 1048575, one byte short of a megabyte, reads "1024.0 KB". KB and MB take one
    // decimal and GB two. GB is the last unit, so the largest 64-bit count stays in it.
    const Case cases[] = {
        {"Uptime", "59", "59s"},
        {"Uptime", "60", "1m 0s"},
        {"Uptime", "3600", "1h 0m 0s"},
        {"Uptime", "3661", "1h 1m 1s"},
        {"Uptime", "86399", "23h 59m 59s"},
        {"Uptime", "90061", "1d 1h 1m"},
        {"Uptime", "abc", "0s"},
        {"Uptime", "-5", "0s"},
        {"Bytes_sent", "1023", "1023 B"},
        {"Bytes_sent", "1024", "1.0 KB"},
        {"Bytes_sent", "1048575", "1024.0 KB"},
        {"Bytes_sent", "1048576", "1.0 MB"},
        {"Bytes_sent", "1073741824", "1.00 GB"},
        {"Bytes_sent", "", "0 B"},
        {"Bytes_sent", "-1", "0 B"},
        {"Bytes_received", "1536", "1.5 KB"},
        // Halves go up, as the screen's own byte sizes do.
        {"Bytes_received", "1280", "1.3 KB"},
        {"Bytes_received", "18446744073709551615", "17179869184.00 GB"},
        {"temp_bytes", "3221225472", "3.00 GB"},
        {"blks_read", "1048576", "1048576"},
        {"blks_hit", "abc", "abc"},
        {"uptime", "90061", "90061"},
        {"bytes_sent", "2048", "2048"},
        {"max_connections", "151", "151"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_metric_value(c.key, c.raw), c.expected) << c.key << " " << c.raw;
    }
}

// Words are split at Unicode blanks as well as ASCII ones; the second case has a no-break space
// and an ideographic space between its words. The result joins the words with one plain space, so
// it never carries over the blanks of the input. Text with a single word gives that word without a
// trailing space.
TEST(MonitorRules, FirstTwoWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"PostgreSQL 16.2 on x86_64-pc-linux-gnu, compiled by gcc", "PostgreSQL 16.2"},
        {"  PostgreSQL\u00a0\u3000 15.4\ton", "PostgreSQL 15.4"},
        {"PostgreSQL", "PostgreSQL"},
        {"PostgreSQL ", "PostgreSQL"},
        {"", ""},
        {" \n ", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(first_two_words(text), expected) << text;
}

// Sets just the three fields the classifiers are tested on. The category stays at its default
// because the classifiers return it instead of storing it in the session.
MonitorProcess process(const char* command, const char* state, Text info) {
    MonitorProcess p;
    p.command = command;
    p.state = state;
    p.info = std::move(info);
    return p;
}

// A session as the server lists it, and the category it is put in.
struct ClassifyCase {
    const char* command;
    const char* state;
    Text info;
    const char* expected;
};

// Takes the classifier as a function pointer so that both engines' tables run through the same
// loop. A rule that came to depend on another field, such as the time, would need that field in
// ClassifyCase and in process() too.
void expect_categories(std::string (*classify)(const MonitorProcess&),
                       std::span<const ClassifyCase> cases) {
    for (const auto& c : cases) {
        // The "(none)" in the message keeps a missing statement apart from an empty one, two
        // inputs that the tables list separately.
        EXPECT_EQ(classify(process(c.command, c.state, c.info)), c.expected)
            << c.command << " / " << c.state << " / " << c.info.value_or("(none)");
    }
}

TEST(MonitorRules, ClassifyMysqlProcess) {
    // The cases fix the order of the rules. Sleep is idle even with a lock wait in its state, and
    // Daemon, Connect and Binlog Dump are other even when their state begins with "Waiting". Only
    // then does a waiting state count, ahead of the statement text. With no wait, text means
    // running; blank text means queued for Query and Execute but other for commands such as Field
    // List and Killed. "User sleep" is not a wait, so SELECT SLEEP(5) is running.
    const ClassifyCase cases[] = {
        {"Sleep", "", std::nullopt, "idle"},
        {"Sleep", "Waiting for table metadata lock", "SELECT 1", "idle"},
        {"Daemon", "InnoDB purge worker", std::nullopt, "other"},
        {"Connect", "Waiting for master to send event", std::nullopt, "other"},
        {"Binlog Dump", "Waiting for binlog update", std::nullopt, "other"},
        {"BINLOG DUMP", "", "x", "other"},
        {"Query", "Waiting for table metadata lock", "SELECT * FROM t", "waiting"},
        {"Field List", "Waiting for table metadata lock", std::nullopt, "waiting"},
        {"Query", "User lock", "SELECT GET_LOCK('a', 5)", "waiting"},
        {"Query", "Locked", "x", "waiting"},
        {"Query", "Queued", "x", "waiting"},
        {"Query", "commit pending", "x", "waiting"},
        {"Query", "BLOCKED", "x", "waiting"},
        {"Query", "User sleep", "SELECT SLEEP(5)", "running"},
        {"Query", "starting", "", "queued"},
        {"Query", "", " \t\u3000", "queued"},
        {"Query", "", std::nullopt, "queued"},
        {"Execute", "", std::nullopt, "queued"},
        {"Prepare", "", "SELECT ?", "running"},
        {"QUERY", "", "x", "running"},
        {"Field List", "", std::nullopt, "other"},
        {"Field List", "", "t", "running"},
        {"Killed", "", "  ", "other"},
    };
    expect_categories(classify_mysql_process, cases);
}

TEST(MonitorRules, ClassifyPgProcess) {
    // For PostgreSQL the command field holds the session's state, and the state field holds the
    // wait as type/event. Plain idle wins over its ClientRead wait, but an idle session inside a
    // transaction counts as waiting, with or without a wait event. Not every wait event makes an
    // active session waiting: Timeout/PgSleep and IPC/BgWorkerShutdown leave it running, while
    // Lock, LWLock and IO/WALWait do not.
    const ClassifyCase cases[] = {
        {"idle", "Client/ClientRead", "SELECT 1", "idle"},
        {"idle", "", std::nullopt, "idle"},
        {"idle in transaction", "Client/ClientRead", "BEGIN", "waiting"},
        {"idle in transaction (aborted)", "", std::nullopt, "waiting"},
        {"active", "Lock/relation", "SELECT * FROM t", "waiting"},
        {"active", "LWLock/WALWrite", "INSERT", "waiting"},
        {"active", "IPC/BgWorkerShutdown", "x", "running"},
        {"active", "IO/WALWait", "x", "waiting"},
        {"active", "Timeout/PgSleep", "SELECT pg_sleep(5)", "running"},
        {"active", "", "SELECT 1", "running"},
        {"active", "", " \n", "queued"},
        {"active", "", std::nullopt, "queued"},
        {"ACTIVE", "", "x", "running"},
        {"fastpath function call", "", "x", "running"},
        {"disabled", "", std::nullopt, "other"},
        // The server withholds the state of other roles' sessions and gives
        // background processes none; only a wait still tells something.
        {"unknown", "", "<insufficient privilege>", "other"},
        {"unknown", "Activity/WalWriterMain", std::nullopt, "other"},
        {"unknown", "LWLock/BufferMapping", std::nullopt, "waiting"},
    };
    expect_categories(classify_pg_process, cases);
}

// Sets the category directly, so the queue and sorting test does not depend on either classifier.
MonitorProcess timed(std::uint64_t id, std::uint64_t time, const char* category) {
    MonitorProcess p;
    p.id = id;
    p.time = time;
    p.category = category;
    return p;
}

// Reduces the sessions to their ids, so that one comparison checks both which sessions are present
// and their order.
std::vector<std::uint64_t> ids(const std::vector<MonitorProcess>& processes) {
    std::vector<std::uint64_t> out;
    for (const auto& p : processes) out.push_back(p.id);
    return out;
}

TEST(MonitorRules, QueueListsAreSortedStablyAndCountersReadFromTheStatus) {
    // Ids follow the input order, and sessions 2, 3, 5 and 9 share the time 5, so a sort that is
    // not stable can show up as swapped ids. Sessions 4 (idle) and 7 (other) have the longest
    // times but belong in none of the three queue lists.
    std::vector<MonitorProcess> processes = {
        timed(1, 1, "running"), timed(2, 5, "waiting"), timed(3, 5, "running"),
        timed(4, 9, "idle"),    timed(5, 5, "running"), timed(6, 0, "queued"),
        timed(7, 7, "other"),   timed(8, 2, "queued"),  timed(9, 5, "waiting"),
    };
    // Counters are looked up by name and read as unsigned decimals, so "+12" gives 12. A name the
    // queue does not use is ignored, and a counter missing from the status, here the table locks,
    // stays 0.
    QueryQueue queue = build_query_queue(
        processes, {{"Threads_running", "3"}, {"Threads_connected", "+12"}, {"Other", "1"}});
    EXPECT_EQ(ids(queue.running), (std::vector<std::uint64_t>{3, 5, 1}));
    EXPECT_EQ(ids(queue.waiting), (std::vector<std::uint64_t>{2, 9}));
    EXPECT_EQ(ids(queue.queued), (std::vector<std::uint64_t>{8, 6}));
    EXPECT_EQ(queue.threads_running, 3u);
    EXPECT_EQ(queue.threads_connected, 12u);
    EXPECT_EQ(queue.table_locks_waited, 0u);

    // Sorts the whole list in place, longest time first, whatever the category. The four sessions
    // at time 5 keep their input order 2, 3, 5, 9.
    sort_processes(processes);
    EXPECT_EQ(ids(processes), (std::vector<std::uint64_t>{4, 7, 2, 3, 5, 9, 8, 1, 6}));

    // No sessions and no status values are valid input: zero counters and three empty lists.
    QueryQueue empty = build_query_queue({}, {});
    EXPECT_EQ(empty.threads_running + empty.threads_connected + empty.table_locks_waited, 0u);
    EXPECT_TRUE(empty.running.empty() && empty.waiting.empty() && empty.queued.empty());
}

// Every field of a session read from a server's row.
void expect_process(const MonitorProcess& got, const MonitorProcess& want) {
    // The fields are compared one by one so that a failure names the field. A field added to
    // MonitorProcess is not checked until it gets a line here.
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.user, want.user);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.db, want.db);
    EXPECT_EQ(got.command, want.command);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.info, want.info);
    EXPECT_EQ(got.category, want.category);
}

TEST(MonitorRules, MysqlProcessRowsByPosition) {
    auto columns = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "Id", "User", "Host", "db", "Command", "Time", "State", "Info", "Progress"});
    // The cells are read by position, and the ninth column, Progress, has no field to go to. The
    // second row covers NULL cells and a negative time; the third stops after six cells and has a
    // time that is not a number.
    const std::vector<mysql_driver::MysqlRow> rows = {
        {{"12", "app", "10.0.0.1:5000", "shop", "Query", "3", "User sleep", "SELECT SLEEP(5)",
          "0.000"},
         columns},
        {{"13", std::nullopt, std::nullopt, std::nullopt, "Sleep", "-4", std::nullopt, std::nullopt,
          "0.000"},
         columns},
        {{"14", "ev", "localhost", "", "Daemon", "x"}, columns},
    };
    const std::vector<MonitorProcess> got = mysql_rows_to_processes(rows);
    ASSERT_EQ(got.size(), 3u);
    expect_process(got[0], {.id = 12,
                            .user = "app",
                            .host = "10.0.0.1:5000",
                            .db = "shop",
                            .command = "Query",
                            .time = 3,
                            .state = "User sleep",
                            .info = "SELECT SLEEP(5)",
                            .category = "running"});

    // NULL becomes empty text for user, host and state, while db and info keep it as nullopt. The
    // time "-4" reads as 0 because times are unsigned.
    EXPECT_EQ(got[1].user, "");
    EXPECT_EQ(got[1].host, "");
    EXPECT_EQ(got[1].db, std::nullopt);
    EXPECT_EQ(got[1].time, 0u);
    EXPECT_EQ(got[1].state, "");
    EXPECT_EQ(got[1].info, std::nullopt);
    EXPECT_EQ(got[1].category, "idle");

    // A short row: the missing columns read as nothing.
    EXPECT_EQ(got[2].time, 0u);
    EXPECT_EQ(got[2].state, "");
    EXPECT_EQ(got[2].info, std::nullopt);
    // The category is still worked out for a short row, since Daemon alone decides it.
    EXPECT_EQ(got[2].category, "other");
}

TEST(MonitorRules, PgProcessRowsByColumnType) {
    // These are PostgreSQL's fixed ids for its built-in types.
    enum : std::uint32_t { kInt4 = 23, kName = 19, kText = 25, kInt8 = 20 };
    postgres::PgRows rows;
    rows.columns = {"pid",        "usename", "client_addr", "datname", "state", "wait_event_type",
                    "wait_event", "seconds", "query"};
    // Columns, types and the cells of each row are matched by index, so all three need nine
    // entries in the same order.
    rows.types = {kInt4, kName, kText, kName, kText, kText, kText, kInt8, kText};
    rows.rows = {
        {"101", "app", "127.0.0.1", "shop", "active", "Lock", "relation", "4", " SELECT * FROM t "},
        {"102", "", "", std::nullopt, std::nullopt, "Activity", "", "0", std::nullopt},
        {"-7", "", "", "", "idle", "", "", "-3", " \n\u3000"},
        {"103", "other", "", "postgres", std::nullopt, "", "", "12", "<insufficient privilege>"},
    };
    const std::vector<MonitorProcess> got = pg_rows_to_processes(rows);
    ASSERT_EQ(got.size(), 4u);
    // The two wait columns are joined with a slash, "Lock" and "relation" giving "Lock/relation",
    // which is the form the classifier expects and here makes an active session waiting.
    expect_process(got[0], {.id = 101,
                            .user = "app",
                            .host = "127.0.0.1",
                            .db = "shop",
                            .command = "active",
                            .time = 4,
                            .state = "Lock/relation",
                            .info = " SELECT * FROM t ",  // kept as the server wrote it
                            .category = "waiting"});

    EXPECT_EQ(got[1].db, std::nullopt);
    // A NULL state is replaced by the word "unknown", which the classifier then handles as a
    // session whose activity cannot be told.
    EXPECT_EQ(got[1].command, "unknown");
    // With an empty event name the wait type stands alone, without a trailing slash.
    EXPECT_EQ(got[1].state, "Activity");
    EXPECT_EQ(got[1].category, "other");

    // A negative pid cannot be held in the unsigned id and reads as 0, as the negative seconds do.
    EXPECT_EQ(got[2].id, 0u);
    EXPECT_EQ(got[2].db, std::nullopt);  // an empty name reads as none
    EXPECT_EQ(got[2].time, 0u);
    EXPECT_EQ(got[2].state, "");
    EXPECT_EQ(got[2].info, std::nullopt);  // blank statements are not shown
    EXPECT_EQ(got[2].category, "idle");

    EXPECT_EQ(got[3].command, "unknown");
    // The server's placeholder text is still shown, but it is no proof of a running statement, so
    // the category stays other.
    EXPECT_EQ(got[3].info, "<insufficient privilege>");
    EXPECT_EQ(got[3].category, "other");
}

TEST(MonitorRules, SnapshotJsonKeysInOrder) {
    MonitorSnapshot s;
    s.collected_at_ms = 1700000000123;
    s.server_version = "PostgreSQL 15.4";
    s.uptime_seconds = 61;
    // The metric's key, label and group come from the first entry of the PostgreSQL table, so
    // reordering that table changes the JSON expected below. The raw text "61" is kept next to its
    // formatted form "1m 1s".
    s.metrics.push_back(make_metric(kPgMonitorMetrics[0], "61"));
    MonitorProcess p;
    p.id = 9;
    p.user = "u";
    p.command = "active";
    p.time = 2;
    p.state = "Timeout/PgSleep";
    p.info = "SELECT 1";
    p.category = "running";
    // Copied once p is complete, so the two sessions differ only in id, info and db. Between them
    // they show both nullable fields as null and as text.
    MonitorProcess bare = p;
    bare.id = 10;
    bare.info.reset();
    bare.db = "d";
    s.processes = {p, bare};
    s.query_queue.threads_connected = 3;
    s.query_queue.running = {p};
    const std::string process_9 =
        R"j({"id":9,"user":"u","host":"","db":null,"command":"active","time":2,)j"
        R"j("state":"Timeout/PgSleep","info":"SELECT 1","category":"running"})j";
    const std::string process_10 =
        R"j({"id":10,"user":"u","host":"","db":"d","command":"active","time":2,)j"
        R"j("state":"Timeout/PgSleep","info":null,"category":"running"})j";
    // The whole text is compared, which fixes the key order and the absence of blanks. Session 9
    // appears twice, in the process list and again in full in the running list. Without a database
    // size the key stays, with null as its value.
    EXPECT_EQ(monitor_snapshot_json(s),
              R"j({"collected_at_ms":1700000000123,"server_version":"PostgreSQL 15.4",)j"
              R"j("uptime_seconds":61,"metrics":[{"key":"Uptime","label":"Tiempo activo",)j"
              R"j("value":"1m 1s","raw":"61","group":"server"}],"processes":[)j" +
                  process_9 + "," + process_10 +
                  R"j(],"query_queue":{"threads_running":0,"threads_connected":3,)j"
                  R"j("table_locks_waited":0,"running":[)j" +
                  process_9 + R"j(],"waiting":[],"queued":[]},"database":null})j");

    s.database = DatabaseSize{"shop", 8192, 2, 10};
    const std::string with_database = monitor_snapshot_json(s);
    // Only the end is compared, because the text before it was checked in full above and setting
    // the database changes nothing else.
    EXPECT_TRUE(with_database.ends_with(
        R"j("database":{"name":"shop","size_bytes":8192,"table_count":2,"total_rows_approx":10}})j"))
        << with_database;
}

}  // namespace
}  // namespace monitor
