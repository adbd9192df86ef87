// export_sql through tessarond-invoke against the test MariaDB: the path
// checks, the dump byte for byte, and dumps that restore what was exported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/files.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::read_file;
using test_support::TempDir;
using ::testing::HasSubstr;

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs statements in turn on one administrator session.
void session(const std::vector<std::string>& statements) {
    auto connection = mysql_driver::mysql_connect(*mysql_test::target());
    ASSERT_TRUE(connection) << connection.error().message();
    for (const std::string& statement : statements) {
        auto ran = mysql_driver::mysql_exec(*connection, statement);
        ASSERT_TRUE(ran) << statement << ": " << ran.error().message();
        ASSERT_TRUE(mysql_driver::mysql_drain_results(*connection));
    }
}

// Runs a shell command; its exit status.
int run(const std::string& command) { return std::system(command.c_str()); }

class ExportCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
        fs::create_directories(out_);
        app_ = std::make_unique<InvokeProcess>(home_env(home_));
        Json input = {{"id", "m"},
                      {"name", "m"},
                      {"host", server_.host},
                      {"port", server_.port},
                      {"user", server_.user},
                      {"password", server_.password}};
        ASSERT_EQ(app_->call("save_connection", {{"input", input}}), Json({{"ok", "m"}}));
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", "m"}}), Json({{"ok", nullptr}}));
    }

    Json params(const std::string& database, const std::string& path,
                const std::string& format = "sql") const {
        return Json{{"connectionId", "m"},   {"database", database},    {"tables", Json::array()},
                    {"dropDatabase", false}, {"createDatabase", false}, {"dropTable", true},
                    {"createTable", true},   {"dataMode", "insert"},    {"maxInsertKb", 1024},
                    {"outputPath", path},    {"outputFormat", format}};
    }

    Json export_sql(const Json& p) { return app_->call("export_sql", {{"params", p}}); }

    // The client program restoring a dump, as a user would.
    int restore(const fs::path& dump) const {
        return run("mariadb --protocol=tcp -h " + server_.host + " -P " +
                   std::to_string(server_.port) + " -u " + server_.user + " -p" + server_.password +
                   " < '" + dump.string() + "'");
    }

    std::string checksum(const std::string& table) const {
        auto connection = mysql_driver::mysql_connect(*mysql_test::target());
        auto result = mysql_driver::mysql_query_rows(*connection, "CHECKSUM TABLE " + table);
        EXPECT_TRUE(result) << result.error().message();
        return result && !result->empty()
                   ? mysql_driver::mysql_row_opt_string(result->front(), 1).value_or("")
                   : "";
    }

    mysql_test::ServerSettings server_;
    TempDir home_;
    fs::path out_ = fs::path(home_.path()) / "out";
    std::unique_ptr<InvokeProcess> app_;
};

TEST_F(ExportCommands, PathChecksComeInOrderAndTouchNothing) {
    mysql_test::ScratchDatabase db("tsq_export_paths");
    mysql_test::admin("CREATE TABLE tsq_export_paths.t (a INT)");
    const std::string dir = out_.string();
    struct Case {
        std::string path;
        std::string format;
        std::string message;
    };
    const Case cases[] = {
        {"", "sql", "Ruta de salida requerida"},
        {"dump.sql", "sql", "La ruta de salida debe ser absoluta."},
        {dir + "/data..old/x.sql", "sql", "Ruta de salida no válida."},
        {dir + "/evil.sh" + std::string(1, '\0') + ".sql", "sql", "Ruta de salida no válida."},
        {dir + "/x.txt", "sql", "La extensión del archivo debe ser .sql para este formato."},
        {dir + "/x.sql", "zip", "La extensión del archivo debe ser .zip para este formato."},
        {dir + "/.sql", "sql", "La extensión del archivo debe ser .sql para este formato."},
        {dir + "/x", "sql", "La extensión del archivo debe ser .sql para este formato."},
        {dir + "/missing/x.sql", "sql", "La carpeta destino no existe."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(export_sql(params(db.name(), c.path, c.format))), c.message) << c.path;
        EXPECT_TRUE(folder_names(out_).empty()) << c.path;
    }
    Json empty = params("", dir + "/x.sql");
    EXPECT_EQ(error_of(export_sql(empty)), "Base de datos requerida");

    // An upper-case extension is accepted.
    Json upper = export_sql(params(db.name(), dir + "/X.SQL"));
    EXPECT_EQ(upper["ok"]["tablesExported"], 1) << upper.dump();
}

TEST_F(ExportCommands, TheDumpByteForByte) {
    mysql_test::ScratchDatabase db("tsq_export_golden");
    mysql_test::admin(
        "CREATE TABLE tsq_export_golden.t (id INT PRIMARY KEY, s VARCHAR(20), n INT, b BLOB) "
        "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci");
    mysql_test::admin(
        "INSERT INTO tsq_export_golden.t VALUES (1, NULL, 42, 0xFF00FE01), (2, '', NULL, NULL), "
        "(3, 'NULL', NULL, ''), (4, 'O\\'Brien\\\\x', NULL, NULL), (5, 'a\\0b\\tc\\nd\\re', NULL, "
        "NULL)");
    const fs::path path = out_ / "golden.sql";
    Json answer = export_sql(params(db.name(), path));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const std::string expected =
        "-- Tessarond SQL export\n"
        "SET NAMES utf8mb4;\n"
        "SET FOREIGN_KEY_CHECKS=0;\n"
        "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO';\n"
        "SET TIME_ZONE='+00:00';\n"
        "\n"
        "USE `tsq_export_golden`;\n"
        "\n"
        "DROP TABLE IF EXISTS `t`;\n"
        "CREATE TABLE `t` (\n"
        "  `id` int(11) NOT NULL,\n"
        "  `s` varchar(20) DEFAULT NULL,\n"
        "  `n` int(11) DEFAULT NULL,\n"
        "  `b` blob DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`)\n"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
        "\n"
        "INSERT INTO `t` (`id`, `s`, `n`, `b`) VALUES\n"
        "('1', NULL, '42', 0xFF00FE01),\n"
        "('2', '', NULL, NULL),\n"
        "('3', 'NULL', NULL, ''),\n"
        "('4', 'O\\'Brien\\\\x', NULL, NULL),\n"
        "('5', 'a\\0b\\tc\\nd\\re', NULL, NULL);\n"
        "\n"
        "SET FOREIGN_KEY_CHECKS=1;\n";
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(
        answer["ok"],
        Json({{"path", path.string()}, {"bytesWritten", expected.size()}, {"tablesExported", 1}}));
    EXPECT_EQ(folder_names(out_), std::vector<std::string>{"golden.sql"});  // no temporary left

    // A name that is not there: its comment, counted, nothing else.
    Json p = params(db.name(), (out_ / "missing.sql").string());
    p["tables"] = {"t", "gone"};
    p["createTable"] = false;
    p["dataMode"] = "none";
    Json missing = export_sql(p);
    ASSERT_TRUE(missing.contains("ok")) << missing.dump();
    EXPECT_EQ(missing["ok"]["tablesExported"], 2);
    EXPECT_THAT(read_file(out_ / "missing.sql"),
                HasSubstr("DROP TABLE IF EXISTS `t`;\n-- Error CREATE TABLE `gone`: Table "
                          "'tsq_export_golden.gone' doesn't exist\n\nSET FOREIGN_KEY_CHECKS=1;\n"));
}

TEST_F(ExportCommands, DumpsRestoreWhatWasExported) {
    const std::string name = "tsq_export_round";
    mysql_test::ScratchDatabase db(name);
    const std::string d = "`" + name + "`.";
    mysql_test::admin(
        "CREATE TABLE " + d +
        "r (id INT AUTO_INCREMENT PRIMARY KEY, b BLOB, vb VARBINARY(8), bits BIT(10), "
        "p POINT, s VARCHAR(40), e VARCHAR(8) CHARACTER SET utf8mb4, zd DATE, ts TIMESTAMP NULL, "
        "g INT AS (id * 2) VIRTUAL, gs VARCHAR(50) AS (CONCAT(s, '!')) STORED, "
        "h INT INVISIBLE DEFAULT 7)");
    // Written in another time zone, with a zero id and a zero date.
    session({"SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'", "SET SESSION time_zone = '+05:00'",
             "INSERT INTO " + d +
                 "r (id, b, vb, bits, p, s, e, zd, ts, h) VALUES "
                 "(0, 0xFF00FE01, 0x00, b'1010101010', POINT(1, 2), 'O\\'Brien\\\\x', "
                 "'q\xF0\x9F\x98\x80', "
                 "'0000-00-00', '2020-01-01 10:00:00', 9), "
                 "(1, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 8)"});
    mysql_test::admin("CREATE TABLE " + d + "z (a INT)");
    mysql_test::admin("INSERT INTO " + d + "z SELECT seq FROM `" + name + "`.seq_1_to_100000");
    mysql_test::admin("CREATE VIEW " + d + "z_v AS SELECT a FROM " + d + "z WHERE a < 10");
    mysql_test::admin("CREATE VIEW " + d + "a_v AS SELECT COUNT(*) AS n FROM " + d + "z_v");

    const std::string before_r = checksum(d + "r");
    const std::string before_z = checksum(d + "z");
    ASSERT_FALSE(before_r.empty());
    Json sql = params(name, (out_ / "round.sql").string());
    sql["createDatabase"] = true;
    sql["maxInsertKb"] = 64;
    Json zip = sql;
    zip["outputPath"] = (out_ / "round.zip").string();
    zip["outputFormat"] = "zip";
    Json as_sql = export_sql(sql);
    Json as_zip = export_sql(zip);
    ASSERT_TRUE(as_sql.contains("ok")) << as_sql.dump();
    ASSERT_TRUE(as_zip.contains("ok")) << as_zip.dump();
    EXPECT_EQ(as_sql["ok"]["tablesExported"], 4);
    EXPECT_EQ(as_zip["ok"]["bytesWritten"], as_sql["ok"]["bytesWritten"]);

    // The archive: one deflated entry from 1980-01-01 00:00 holding the script.
    const fs::path unpacked = out_ / "unpacked.sql";
    ASSERT_EQ(run("unzip -p '" + (out_ / "round.zip").string() + "' > '" + unpacked.string() + "'"),
              0);
    EXPECT_EQ(read_file(unpacked), read_file(out_ / "round.sql"));
    const fs::path listing = out_ / "listing.txt";
    ASSERT_EQ(run("zipinfo '" + (out_ / "round.zip").string() + "' > '" + listing.string() + "'"),
              0);
    EXPECT_THAT(read_file(listing), HasSubstr("defN 80-Jan-01 00:00 tsq_export_round.sql"));
    EXPECT_THAT(read_file(listing), HasSubstr("1 file"));

    for (const fs::path& dump : {out_ / "round.sql", unpacked}) {
        mysql_test::admin("DROP DATABASE `" + name + "`");
        ASSERT_EQ(restore(dump), 0) << dump;
        EXPECT_EQ(checksum(d + "r"), before_r) << dump;
        EXPECT_EQ(checksum(d + "z"), before_z) << dump;
        EXPECT_EQ(mysql_test::first_column("SELECT n FROM " + d + "a_v"),
                  (std::vector<std::optional<std::string>>{"9"}))
            << dump;
        // The invisible column came back with its values.
        EXPECT_EQ(mysql_test::first_column("SELECT h FROM " + d + "r ORDER BY id"),
                  (std::vector<std::optional<std::string>>{"9", "8"}))
            << dump;
    }
}

// A session that holds `LOCK TABLES m WRITE` makes the export wait at m;
// what happens meanwhile shows how the export reads.
class WaitingExport : public ExportCommands {
protected:
    void SetUp() override {
        ExportCommands::SetUp();
        // One database per test process: the tests of this suite run at once.
        name_ = "tsq_export_wait_" + std::to_string(::getpid());
        db_ = std::make_unique<mysql_test::ScratchDatabase>(name_);
        mysql_test::admin("CREATE TABLE " + name_ + ".m (a INT)");
        mysql_test::admin("CREATE TABLE " + name_ + ".z (a INT)");
        mysql_test::admin("INSERT INTO " + name_ + ".z VALUES (1)");
        auto locker = mysql_driver::mysql_connect(*mysql_test::target(name_));
        ASSERT_TRUE(locker) << locker.error().message();
        locker_ = std::make_unique<mysql_driver::MysqlConnection>(std::move(*locker));
        ASSERT_TRUE(mysql_driver::mysql_exec(*locker_, "LOCK TABLES m WRITE"));
        ASSERT_TRUE(mysql_driver::mysql_drain_results(*locker_));
    }

    void TearDown() override {
        locker_.reset();
        db_.reset();
    }

    std::future<Json> start(const fs::path& path) {
        Json p = params(name_, path.string());
        p["tables"] = {"m", "z"};
        return std::async(std::launch::async, [this, p] { return export_sql(p); });
    }

    // The id of the export's session once it waits at m.
    std::string waiting_session() {
        for (int i = 0; i < 200; ++i) {
            auto ids = mysql_test::first_column(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + name_ +
                "' AND "
                "STATE LIKE 'Waiting for table metadata lock'");
            if (!ids.empty() && ids.front()) return *ids.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the export never waited at m";
        return "";
    }

    std::string name_;
    std::unique_ptr<mysql_test::ScratchDatabase> db_;
    std::unique_ptr<mysql_driver::MysqlConnection> locker_;
};

TEST_F(WaitingExport, EveryTableIsReadFromOneSnapshot) {
    auto answer = start(out_ / "snapshot.sql");
    ASSERT_FALSE(waiting_session().empty());
    mysql_test::admin("INSERT INTO " + name_ + ".z VALUES (2)");  // committed meanwhile
    ASSERT_TRUE(mysql_driver::mysql_exec(*locker_, "UNLOCK TABLES"));
    ASSERT_TRUE(mysql_driver::mysql_drain_results(*locker_));
    Json done = answer.get();
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    const std::string dump = read_file(out_ / "snapshot.sql");
    EXPECT_THAT(dump, HasSubstr("INSERT INTO `z` (`a`) VALUES\n('1');\n"));
    EXPECT_EQ(dump.find("('2')"), std::string::npos);
}

TEST_F(WaitingExport, ALostConnectionFailsTheExportAndLeavesTheOldFile) {
    const fs::path path = out_ / "kept.sql";
    std::ofstream(path) << "the older dump";
    auto answer = start(path);
    const std::string session = waiting_session();
    ASSERT_FALSE(session.empty());
    mysql_test::admin("KILL " + session);
    Json done = answer.get();
    EXPECT_THAT(error_of(done), HasSubstr("Lost connection")) << done.dump();
    EXPECT_EQ(read_file(path), "the older dump");
    EXPECT_EQ(folder_names(out_), std::vector<std::string>{"kept.sql"});
}

}  // namespace
