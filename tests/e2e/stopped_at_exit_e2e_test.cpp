// A write the real window still runs on a server when the program ends, by
// its "Cerrar" button, the page's exit route or SIGTERM, is stopped on that server first: gone
// within moments and nothing of it committed. A server would otherwise run it
// on and commit it after the program is gone.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "mysql_driver/mysql_test_server.h"
#include "postgres/pg_test_server.h"
#include "support/running_statement_queries.h"
#include "window.h"

using e2e::Json;

namespace {

constexpr const char* kMarker = "tsq_e2e_stopped_at_exit";

// One server engine as the test sees it: the program's connection form, a
// session of the test's own in the test's database (on the cluster the
// program reaches), and the write.
struct Engine {
    const char* name;
    std::function<Json(const std::string& database)> form;
    // Runs a statement (or reads the first value of a query) on the test's
    // own session; gives "" on a failure, which it reports.
    std::function<std::string(const std::string& database, const std::string& sql)> value;
    std::string running_probe;
    std::string write;
};

std::string pg_value(const std::string& database, const std::string& sql) {
    auto client =
        postgres::pg_connect(pg_test::config(pg_test::server(), "disable", false), database);
    if (!client) {
        ADD_FAILURE() << client.error().message();
        return "";
    }
    auto rows = client->query(sql);
    if (!rows) {
        ADD_FAILURE() << sql << ": " << rows.error().message();
        return "";
    }
    if (rows->rows.empty() || rows->rows[0].empty()) return "-";
    return rows->rows[0][0].value_or("NULL");
}

std::string mariadb_value(const std::string& database, const std::string& sql) {
    auto target = mysql_test::target(database);
    if (!target) return "";
    auto connection = mysql_driver::mysql_connect(*target);
    if (!connection) {
        ADD_FAILURE() << connection.error().message();
        return "";
    }
    auto rows = mysql_driver::mysql_query_rows(*connection, sql);
    if (!rows) {
        ADD_FAILURE() << sql << ": " << rows.error().message();
        return "";
    }
    if (rows->empty()) return "-";
    return mysql_driver::mysql_row_opt_string(rows->front(), 0).value_or("NULL");
}

Engine postgres_engine() {
    return {"PostgreSQL",
            [](const std::string& database) {
                return e2e::postgres_connection("PG al salir", database);
            },
            pg_value, test_support::postgres_running_like(kMarker),
            fmt::format("INSERT INTO t (id) SELECT length('{}') FROM pg_sleep(25)", kMarker)};
}

Engine mariadb_engine() {
    return {"MariaDB",
            [](const std::string& database) {
                return e2e::mariadb_connection("MariaDB al salir", database);
            },
            mariadb_value, test_support::mariadb_running_like(kMarker),
            // Over more than one row: a stopped BENCHMARK gives 0, and a
            // statement of one row would commit that row all the same.
            fmt::format("INSERT INTO t (id) SELECT seq + BENCHMARK(600000000, MD5('{}')) FROM "
                        "seq_2_to_3",
                        kMarker)};
}

// The process of the program this suite started (a child of the driver):
// the one running this build's program with this suite's home.
pid_t program_pid(const std::filesystem::path& home) {
    const std::string program = e2e::program_path();
    const std::string home_entry = "XDG_CONFIG_HOME=" + (home / "XDG_CONFIG_HOME").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != program) continue;
        std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ_file, variable, '\0')) {
            if (variable == home_entry) return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// The ways the program ends while it runs a statement: the window's
// "Cerrar", the page's exit route and a stop signal.
enum class Ending { close_button, exit_route, sigterm };

// A window of its own for each way of ending: each case ends its program.
class StoppedAtExitEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() { make_home(); }
    // No window yet: each case starts its own.
    void SetUp() override {}

    // Runs the engine's write in a query tab of a new window, ends the
    // program each way while the write runs, and checks the server.
    void end_while_writing(const Engine& engine, const std::string& database) {
        ASSERT_FALSE(home().empty());
        ASSERT_NE(engine.value(database, "CREATE TABLE t (id INT PRIMARY KEY)"), "");
        for (const Ending ending : {Ending::close_button, Ending::exit_route, Ending::sigterm}) {
            SCOPED_TRACE(ending == Ending::close_button ? "\"Cerrar\""
                         : ending == Ending::exit_route ? "plugin:process|exit"
                                                        : "SIGTERM");
            start_window(fmt::format("webdriver-stopped-at-exit-{}-{}.log", engine.name,
                                     static_cast<int>(ending)));
            const std::string id = save_connection_in_page(engine.form(database));
            ASSERT_EQ(connect_in_page(id), "ok");
            open_query_tab();
            click("select[aria-label=\"Conexión\"] option[value=\"" + id + "\"]");
            click("select[aria-label=\"Base de datos\"] option[value=\"" + database + "\"]");
            click(".monaco-editor .view-lines");
            keys({{"a", true}, {engine.write, false}, {e2e::kEnter, true}});
            ASSERT_TRUE(shows(engine, database, "1", std::chrono::seconds(20)))
                << "the write never ran";

            if (ending == Ending::sigterm) {
                const pid_t pid = program_pid(home());
                ASSERT_GT(pid, 0);
                ASSERT_EQ(::kill(pid, SIGTERM), 0);
            } else {
                // The program may be gone before the driver can answer.
                try {
                    if (ending == Ending::close_button) {
                        const std::string close =
                            element(".app-window-no-drag button[aria-label=\"Cerrar\"]");
                        driver_->post("/element/" + close + "/click", Json::object());
                    } else {
                        driver_->execute(
                            "window.__TESSAROND_BRIDGE__.invoke('plugin:process|exit', { code: 0 "
                            "}); return true;");
                    }
                } catch (const std::exception&) {
                }
            }
            EXPECT_TRUE(shows(engine, database, "0", std::chrono::seconds(3)))
                << "the write runs on after the program ended";
            driver_.reset();
            EXPECT_EQ(engine.value(database, "SELECT COUNT(*) FROM t"), "0");
        }
    }

    static bool shows(const Engine& engine, const std::string& database, const std::string& running,
                      std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (engine.value(database, engine.running_probe) == running) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

TEST_F(StoppedAtExitEndToEnd, APostgresWriteIsStoppedWhenTheProgramEnds) {
    const pg_test::Server server = pg_test::server();
    ASSERT_FALSE(server.host.empty());
    pg_test::ScratchDatabase database(pg_test::config(server, "disable", false));
    end_while_writing(postgres_engine(), database.name());
}

TEST_F(StoppedAtExitEndToEnd, AMariadbWriteIsStoppedWhenTheProgramEnds) {
    ASSERT_FALSE(mysql_test::server().host.empty());
    mysql_test::ScratchDatabase database("tsq_e2e_stopped_at_exit");
    end_while_writing(mariadb_engine(), database.name());
}

}  // namespace
