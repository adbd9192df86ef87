#pragma once
// The test servers that scripts/test-servers/postgres starts: a cluster with
// TLS (TSQ_PG_PORT, certificate from the CA in TSQ_PG_CA_FILE) and one
// without (TSQ_PG_NOTLS_PORT). Tests fail when the variables are missing.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "postgres/postgres.h"
#include "util/json.h"

namespace pg_test {

struct Server {
    std::string host;
    std::uint16_t tls_port = 0;
    std::uint16_t clear_port = 0;
    std::string user;
    std::string password;
    std::string ca_file;
};

inline std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty host when a variable is missing (and the test fails).
inline Server server() {
    Server s;
    s.host = env_text("TSQ_PG_HOST");
    s.user = env_text("TSQ_PG_USER");
    s.password = env_text("TSQ_PG_PASSWORD");
    s.ca_file = env_text("TSQ_PG_CA_FILE");
    const std::string tls = env_text("TSQ_PG_PORT");
    const std::string clear = env_text("TSQ_PG_NOTLS_PORT");
    if (s.host.empty() || s.user.empty() || s.password.empty() || s.ca_file.empty() ||
        tls.empty() || clear.empty()) {
        ADD_FAILURE()
            << "TSQ_PG_HOST, TSQ_PG_PORT, TSQ_PG_NOTLS_PORT, TSQ_PG_USER, TSQ_PG_PASSWORD and "
               "TSQ_PG_CA_FILE must be set (eval \"$(scripts/test-servers/postgres start DIR)\")";
        return Server{};
    }
    s.tls_port = static_cast<std::uint16_t>(std::stoi(tls));
    s.clear_port = static_cast<std::uint16_t>(std::stoi(clear));
    return s;
}

inline postgres::PgConfig config(const Server& s, std::string ssl_mode, bool tls_cluster = true) {
    return postgres::PgConfig{
        .host = s.host,
        .user = s.user,
        .password = s.password,
        .ssl_mode = std::move(ssl_mode),
        .port = tls_cluster ? s.tls_port : s.clear_port,
    };
}

// A name no other test process uses.
inline std::string unique_name(std::string_view prefix) {
    static std::atomic<int> counter{0};
    return fmt::format("{}_{}_{}", prefix, ::getpid(), counter.fetch_add(1));
}

// Runs a script and returns its result as the command's JSON.
inline util::Json run(const postgres::PgConfig& config, const std::string& database,
                      const std::string& script,
                      std::optional<std::uint64_t> timeout = std::nullopt) {
    auto result = postgres::pg_run_script(
        config, {.database = database, .sql = script, .timeout_sec = timeout});
    if (!result) {
        ADD_FAILURE() << script << ": " << result.error().message();
        return nullptr;
    }
    return util::Json::parse(sql::query_result_json(*result));
}

inline std::string run_error(const postgres::PgConfig& config, const std::string& database,
                             const std::string& script) {
    auto result = postgres::pg_run_script(config, {.database = database, .sql = script});
    if (result) {
        ADD_FAILURE() << script << " succeeded";
        return "";
    }
    return result.error().message();
}

// The rows of the result as JSON text.
inline std::string rows_of(const util::Json& result) {
    return result.is_null() ? "" : result["rows"].dump();
}

// A database of its own for a test, dropped (with its connections) at the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const postgres::PgConfig& admin)
        : admin_(admin), name_(unique_name("tsq_db")) {
        auto client = postgres::pg_connect(admin_, "postgres");
        if (!client) {
            ADD_FAILURE() << client.error().message();
            return;
        }
        auto created = client->simple_query(fmt::format("CREATE DATABASE \"{}\"", name_));
        if (!created) ADD_FAILURE() << created.error().message();
    }
    ~ScratchDatabase() {
        if (auto client = postgres::pg_connect(admin_, "postgres")) {
            (void)client->simple_query(
                fmt::format("DROP DATABASE IF EXISTS \"{}\" WITH (FORCE)", name_));
        }
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }

private:
    postgres::PgConfig admin_;
    std::string name_;
};

}  // namespace pg_test
