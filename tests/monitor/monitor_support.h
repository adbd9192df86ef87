#pragma once
// What the monitor's server tests share: the snapshot call through
// tessarond-invoke, looking processes up, and waiting until a snapshot shows
// what another session is doing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/command_calls.h"
#include "support/invoke_process.h"

namespace monitor_test {

using test_support::InvokeProcess;
using test_support::Json;

// The answer of one monitor command; `database` left out when it is the
// string "(absent)".
inline Json snapshot_answer(InvokeProcess& app, const std::string& id, const Json& database,
                            const char* command = "get_database_monitor") {
    Json args = {{"connectionId", id}};
    if (database != "(absent)") args["database"] = database;
    return app.call(command, args);
}

// A snapshot that must succeed (null when it failed, and the test fails).
inline Json snapshot(InvokeProcess& app, const std::string& id, const Json& database = nullptr) {
    Json answer = snapshot_answer(app, id, database);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? answer["ok"] : Json();
}

inline std::optional<Json> find_process(const Json& list, std::uint64_t id) {
    if (!list.is_array()) return std::nullopt;
    for (const Json& p : list) {
        if (p["id"] == id) return p;
    }
    return std::nullopt;
}

// Snapshots until `ready` holds for one of them (at most 20 s); the last
// snapshot taken, or null when none was ready.
inline Json snapshot_until(InvokeProcess& app, const std::string& id, const Json& database,
                           const std::function<bool(const Json&)>& ready) {
    for (int i = 0; i < 200; ++i) {
        Json s = snapshot(app, id, database);
        if (s.is_null()) return s;
        if (ready(s)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no snapshot showed what was waited for";
    return Json();
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline std::vector<std::string> metric_keys(const Json& snapshot) {
    std::vector<std::string> keys;
    for (const Json& m : snapshot["metrics"]) keys.push_back(m["key"].get<std::string>());
    return keys;
}

inline std::string metric_raw(const Json& snapshot, const std::string& key) {
    for (const Json& m : snapshot["metrics"]) {
        if (m["key"] == key) return m["raw"].get<std::string>();
    }
    ADD_FAILURE() << "no metric " << key;
    return "";
}

// The fixed orders of the records' keys.
inline const std::vector<std::string> kSnapshotKeys = {
    "collected_at_ms", "server_version", "uptime_seconds", "metrics",
    "processes",       "query_queue",    "database"};
inline const std::vector<std::string> kMetricKeys = {"key", "label", "value", "raw", "group"};
inline const std::vector<std::string> kProcessKeys = {"id",   "user",  "host", "db",      "command",
                                                      "time", "state", "info", "category"};
inline const std::vector<std::string> kQueueKeys = {
    "threads_running", "threads_connected", "table_locks_waited", "running", "waiting", "queued"};
inline const std::vector<std::string> kDatabaseKeys = {"name", "size_bytes", "table_count",
                                                       "total_rows_approx"};

// Every record of a snapshot has its keys in their order.
inline void expect_key_orders(const Json& s) {
    EXPECT_EQ(keys_of(s), kSnapshotKeys);
    for (const Json& m : s["metrics"]) EXPECT_EQ(keys_of(m), kMetricKeys);
    for (const Json& p : s["processes"]) EXPECT_EQ(keys_of(p), kProcessKeys);
    EXPECT_EQ(keys_of(s["query_queue"]), kQueueKeys);
    for (const char* list : {"running", "waiting", "queued"}) {
        for (const Json& p : s["query_queue"][list]) EXPECT_EQ(keys_of(p), kProcessKeys);
    }
    if (!s["database"].is_null()) {
        EXPECT_EQ(keys_of(s["database"]), kDatabaseKeys);
    }
}

}  // namespace monitor_test
