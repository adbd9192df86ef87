// export_sql through tessarond-invoke against the test MariaDB: the path
// checks, the dump byte for byte, and dumps that restore what was exported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
#include "support/stop_signals.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::home_env;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::read_file;
using test_support::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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

// What a path names, for telling that a refused export changed nothing.
std::string entry_state(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return "file " + read_file(path);
    return "kind " + std::to_string(st.st_mode & S_IFMT);
}

// The export writes a regular file of its own kind or a new one, never what
// a link named "x.sql" points at otherwise.
TEST_F(ExportCommands, OnlyARegularFileOfItsKindIsWritten) {
    mysql_test::ScratchDatabase db("tsq_export_targets");
    mysql_test::admin("CREATE TABLE tsq_export_targets.t (a INT)");
    std::ofstream(out_ / "notes.txt") << "notas";
    std::ofstream(out_ / ".profile") << "perfil";
    fs::create_directory(out_ / "dir.sql");
    ASSERT_EQ(::mkfifo((out_ / "pipe.sql").c_str(), 0600), 0);
    fs::create_directory(out_ / "dir.zip");
    const std::string out = out_.string();
    struct Case {
        const char* link;    // made in out_, naming `target`
        std::string target;  // empty: the path itself is written
        const char* format;
        std::string message = "Ruta de salida no válida.";
    };
    // A link that leads nowhere says where it leads, through a chain of
    // links too; what it names is still not made.
    const Case cases[] = {
        {"l2.sql", "notes.txt", "sql"},
        {"l3.sql", ".profile", "sql"},
        {"l4.sql", "pipe.sql", "sql"},
        {"l5.sql", "dir.sql", "sql"},
        {"l7.zip", "dir.zip", "zip"},
        {"l8.zip", "notes.txt", "zip"},
        {"dir.sql", "", "sql"},
        {"pipe.sql", "", "sql"},
        {"l9.sql", "gone/x.sql", "sql",
         "El enlace " + out + "/l9.sql apunta a una carpeta que no existe: " + out + "/gone."},
        {"l10.sql", "new.sql", "sql",
         "El enlace " + out + "/l10.sql apunta a " + out + "/new.sql, que no existe."},
        {"l11.zip", out + "/dir.sql/../later.zip", "zip",
         "El enlace " + out + "/l11.zip apunta a " + out + "/later.zip, que no existe."},
        {"l12.sql", "l10.sql", "sql",
         "El enlace " + out + "/l12.sql apunta a " + out + "/new.sql, que no existe."},
    };
    for (const Case& c : cases) {
        if (!c.target.empty()) fs::create_symlink(c.target, out_ / c.link);
    }
    std::map<std::string, std::string> before;
    for (const std::string& name : folder_names(out_)) before[name] = entry_state(out_ / name);
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(export_sql(params(db.name(), out_ / c.link, c.format))), c.message)
            << c.link;
    }
    std::map<std::string, std::string> after;
    for (const std::string& name : folder_names(out_)) after[name] = entry_state(out_ / name);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_empty(out_ / "dir.sql"));
}

// A character device of the test's own (the null device's numbers), reached
// through a link as /dev/null would be: refused, and still a device.
TEST_F(ExportCommands, ALinkToADeviceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device needs root";
    mysql_test::ScratchDatabase db("tsq_export_device");
    mysql_test::admin("CREATE TABLE tsq_export_device.t (a INT)");
    const fs::path device = out_ / "null.sql";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    fs::create_symlink(device, out_ / "l6.sql");
    EXPECT_EQ(error_of(export_sql(params(db.name(), out_ / "l6.sql"))),
              "Ruta de salida no válida.");
    struct stat st {};
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(folder_names(out_), (std::vector<std::string>{"l6.sql", "null.sql"}));
}

// Through a link the file it names is replaced, and keeps its mode, owner
// and group (as root, those of another user; otherwise the user's own).
TEST_F(ExportCommands, AReplacedFileKeepsItsModeOwnerAndGroup) {
    mysql_test::ScratchDatabase db("tsq_export_owner");
    mysql_test::admin("CREATE TABLE tsq_export_owner.t (a INT)");
    const fs::path target = out_ / "kept.sql";
    std::ofstream(target) << "the older dump";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 1234 : ::geteuid();
    const gid_t gid = root ? 2345 : ::getegid();
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), uid, gid), 0);
    }
    fs::create_symlink("kept.sql", out_ / "l1.sql");

    const Json answer = export_sql(params(db.name(), out_ / "l1.sql"));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["path"], (out_ / "l1.sql").string());
    EXPECT_TRUE(fs::is_symlink(out_ / "l1.sql"));
    EXPECT_THAT(read_file(target), ::testing::StartsWith("-- Tessarond SQL export\n"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(folder_names(out_), (std::vector<std::string>{"kept.sql", "l1.sql"}));
}

// A new dump is made as any new file: under umask 077 it is the user's
// alone, as .sql and as .zip. Over a set-id file (as root, another user's)
// it keeps that file's mode and owner without the set-id bits.
TEST_F(ExportCommands, ANewDumpHonoursTheUmaskAndAReplacedOneLosesItsSetIdBits) {
    mysql_test::ScratchDatabase db("tsq_export_umask");
    mysql_test::admin("CREATE TABLE tsq_export_umask.t (a INT)");
    const fs::path setid = out_ / "setid.sql";
    std::ofstream(setid) << "#!/bin/sh\n";
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 1234 : ::geteuid();
    if (root) {
        ASSERT_EQ(::chown(setid.c_str(), uid, 2345), 0);
    }
    ASSERT_EQ(::chmod(setid.c_str(), 06750), 0);
    const mode_t before = ::umask(077);
    app_ = std::make_unique<InvokeProcess>(home_env(home_));
    ::umask(before);
    ASSERT_EQ(app_->call("connect_db", {{"connectionId", "m"}}), Json({{"ok", nullptr}}));

    struct Case {
        std::string name;
        std::string format;
        unsigned mode;
    } cases[] = {{"new.sql", "sql", 0600}, {"new.zip", "zip", 0600}, {"setid.sql", "sql", 0750}};
    for (const Case& c : cases) {
        const Json answer = export_sql(params(db.name(), out_ / c.name, c.format));
        ASSERT_TRUE(answer.contains("ok")) << c.name << ": " << answer.dump();
        struct stat st {};
        ASSERT_EQ(::stat((out_ / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(setid.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_THAT(read_file(setid), ::testing::StartsWith("-- Tessarond SQL export\n"));
    EXPECT_EQ(folder_names(out_), (std::vector<std::string>{"new.sql", "new.zip", "setid.sql"}));
}

// Only a record saved with the type "mysql" itself is exported.
TEST_F(ExportCommands, OnlyARecordSavedAsMysqlIsExported) {
    mysql_test::ScratchDatabase db("tsq_export_engine");
    mysql_test::admin("CREATE TABLE tsq_export_engine.t (a INT)");
    const fs::path saved = fs::path(home_.path()) / "config/TessarondSQL/connections.json";
    Json records = Json::parse(read_file(saved));
    ASSERT_EQ(records.size(), 1u);
    for (const char* type : {"MySQL", "SQLite", "postgresql"}) {
        Json copy = records[0];
        copy["id"] = std::string("as-") + type;
        copy["db_type"] = type;
        records.push_back(copy);
    }
    std::ofstream(saved) << records.dump(2);
    for (const char* type : {"MySQL", "SQLite", "postgresql"}) {
        Json p = params(db.name(), (out_ / "x.sql").string());
        p["connectionId"] = std::string("as-") + type;
        EXPECT_EQ(error_of(export_sql(p)),
                  "La exportación SQL actualmente solo está disponible para conexiones MySQL.")
            << type;
    }
    EXPECT_TRUE(folder_names(out_).empty());
    EXPECT_TRUE(export_sql(params(db.name(), (out_ / "x.sql").string())).contains("ok"));
}

// Each table once, where it is first named: a restore into the existing
// table brings its rows back once. Every distinct name counts, also one that
// fails.
TEST_F(ExportCommands, ATableNamedTwiceIsWrittenOnce) {
    const std::string name = "tsq_export_twice";
    mysql_test::ScratchDatabase db(name);
    mysql_test::admin("CREATE TABLE " + name + ".t (a INT)");
    mysql_test::admin("CREATE TABLE " + name + ".u (a INT)");
    mysql_test::admin("INSERT INTO " + name + ".t VALUES (1), (2)");
    mysql_test::admin("INSERT INTO " + name + ".u VALUES (3)");
    Json p = params(name, (out_ / "twice.sql").string());
    p["tables"] = {"u", "t", "u", "gone", "t"};
    p["dropTable"] = false;
    p["createTable"] = false;
    const Json answer = export_sql(p);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["tablesExported"], 3);
    const std::string dump = read_file(out_ / "twice.sql");
    const std::size_t u_at = dump.find("INSERT INTO `u`");
    const std::size_t t_at = dump.find("INSERT INTO `t`");
    ASSERT_NE(u_at, std::string::npos);
    ASSERT_NE(t_at, std::string::npos);
    EXPECT_LT(u_at, t_at);
    EXPECT_EQ(dump.find("INSERT INTO `u`", u_at + 1), std::string::npos);
    EXPECT_EQ(dump.find("INSERT INTO `t`", t_at + 1), std::string::npos);

    mysql_test::admin("DELETE FROM " + name + ".t");
    mysql_test::admin("DELETE FROM " + name + ".u");
    ASSERT_EQ(restore(out_ / "twice.sql"), 0);
    EXPECT_EQ(mysql_test::first_column("SELECT a FROM " + name + ".t ORDER BY a"),
              (std::vector<std::optional<std::string>>{"1", "2"}));
    EXPECT_EQ(mysql_test::first_column("SELECT a FROM " + name + ".u"),
              (std::vector<std::optional<std::string>>{"3"}));
}

// "Crear base de datos" writes the source's character set and collation, so
// the restored database is the one exported, not one of the server's default.
TEST_F(ExportCommands, CreateDatabaseKeepsTheSourcesCollation) {
    const std::string name = "tsq_export_latin";
    mysql_test::ScratchDatabase db(name);
    mysql_test::admin("ALTER DATABASE " + name + " CHARACTER SET latin1 COLLATE latin1_spanish_ci");
    mysql_test::admin("CREATE TABLE " + name + ".t (s VARCHAR(10))");
    mysql_test::admin("INSERT INTO " + name + ".t VALUES ('ñandú')");
    Json p = params(name, (out_ / "latin.sql").string());
    p["createDatabase"] = true;
    ASSERT_TRUE(export_sql(p).contains("ok"));
    EXPECT_THAT(read_file(out_ / "latin.sql"),
                HasSubstr("CREATE DATABASE IF NOT EXISTS `tsq_export_latin` DEFAULT CHARACTER SET "
                          "latin1 COLLATE latin1_spanish_ci;\nUSE `tsq_export_latin`;\n"));
    mysql_test::admin("DROP DATABASE " + name);
    ASSERT_EQ(restore(out_ / "latin.sql"), 0);
    EXPECT_EQ(mysql_test::first_column("SELECT CONCAT(DEFAULT_CHARACTER_SET_NAME, ' ', "
                                       "DEFAULT_COLLATION_NAME) FROM information_schema.SCHEMATA "
                                       "WHERE SCHEMA_NAME = '" +
                                       name + "'"),
              (std::vector<std::optional<std::string>>{"latin1 latin1_spanish_ci"}));
    EXPECT_EQ(mysql_test::first_column("SELECT s FROM " + name + ".t"),
              (std::vector<std::optional<std::string>>{"ñandú"}));
}

// An entry name that is not ASCII carries the UTF-8 flag, so that standard
// readers show "café.sql"; an ASCII one carries none.
TEST_F(ExportCommands, ANonAsciiEntryNameReadsBackInStandardTools) {
    for (const std::string name : {"tsq_café", "tsq_cafe"}) {
        SCOPED_TRACE(name);
        mysql_test::ScratchDatabase db(name);
        mysql_test::admin("CREATE TABLE `" + name + "`.t (a INT)");
        const fs::path zip = out_ / (name + ".zip");
        Json p = params(name, zip.string(), "zip");
        ASSERT_TRUE(export_sql(p).contains("ok"));
        const fs::path listing = out_ / "listing.txt";
        ASSERT_EQ(
            run("LC_ALL=C.UTF-8 unzip -Z1 '" + zip.string() + "' > '" + listing.string() + "'"), 0);
        EXPECT_EQ(read_file(listing), name + ".sql\n");
        ASSERT_EQ(
            run("python3 -c 'import sys, zipfile; e = zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                "sys.stdout.buffer.write((e.filename + \" \" + str(e.flag_bits & "
                "0x800)).encode())' '" +
                zip.string() + "' > '" + listing.string() + "'"),
            0);
        EXPECT_EQ(read_file(listing), name + ".sql " + (name == "tsq_cafe" ? "0" : "2048"));
        fs::remove(zip);
    }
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

// A name that breaks the line of the comment it is written into, or a
// server text that carries one: on restore, the rest of the line would run.
// In the dump both stay inside the one comment line, and restoring it leaves
// every table there.
TEST_F(ExportCommands, NoNameOrServerTextLeavesItsComment) {
    const std::string name = "tsq_export_inject";
    mysql_test::ScratchDatabase db(name);
    mysql_test::admin("CREATE TABLE " + name + ".keep (x INT)");
    mysql_test::admin("INSERT INTO " + name + ".keep VALUES (7)");
    struct Case {
        std::string table;  // named in the list, not in the database
        bool create_table;
        std::string comment;  // the line the dump holds for it
    };
    const std::string missing = "doesn't exist\n\n";
    const Case cases[] = {
        {"nope\nDROP TABLE keep;\n--x", true,
         "-- Error CREATE TABLE `nope\\nDROP TABLE keep;\\n--x`: Table '" + name +
             ".nope\\nDROP TABLE keep;\\n--x' " + missing},
        {"nope\nDROP TABLE keep;\n--x", false,
         "-- Error CREATE TABLE `nope\\nDROP TABLE keep;\\n--x`: Table '" + name +
             ".nope\\nDROP TABLE keep;\\n--x' " + missing},
        {"cr\rDROP TABLE keep;\r\n--x", true,
         "-- Error CREATE TABLE `cr\\rDROP TABLE keep;\\r\\n--x`: Table '" + name +
             ".cr\\rDROP TABLE keep;\\r\\n--x' " + missing},
        {"tab\tbell\x07"
         "del\x7F",
         true,
         "-- Error CREATE TABLE `tab\\x09bell\\x07del\\x7F`: Table '" + name +
             ".tab\\x09bell\\0007del\\007F' " + missing},  // the server's own escapes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment + (c.create_table ? "with CREATE" : "without CREATE"));
        const fs::path path = out_ / "inject.sql";
        Json p = params(name, path.string());
        p["tables"] = {"keep", c.table};
        p["createTable"] = c.create_table;
        p["dropTable"] = c.create_table;  // a table's DROP without its CREATE loses it
        p["dataMode"] = "truncate";
        const Json answer = export_sql(p);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        const std::string dump = read_file(path);
        EXPECT_THAT(dump, HasSubstr("\n" + c.comment + "SET FOREIGN_KEY_CHECKS=1;\n"));

        ASSERT_EQ(restore(path), 0);
        EXPECT_EQ(mysql_test::first_column("SELECT x FROM " + name + ".keep"),
                  (std::vector<std::optional<std::string>>{"7"}));
    }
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
        return start(p);
    }

    std::future<Json> start(const Json& p) {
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

// An export stopped while it waits at m leaves the older file and nothing
// beside it: on a file system with unnamed files because its file has no
// name yet; on one without them (a FUSE folder, say) because a stop signal
// removes the named part file before the program ends by that signal.
// SIGKILL cannot be caught, so it is tried only where nothing is named.
TEST_F(WaitingExport, AStoppedExportLeavesTheOldFileAndNothingElse) {
    const fs::path path = out_ / "kept.sql";
    std::ofstream(path) << "the older dump";
    for (const test_support::StopCase& c : test_support::kStopCases) {
        SCOPED_TRACE(c.describe());
        auto env = home_env(home_);
        c.apply(env);
        app_ = std::make_unique<InvokeProcess>(env);
        ASSERT_EQ(app_->call("connect_db", {{"connectionId", "m"}}), Json({{"ok", nullptr}}));
        auto answer = start(path);
        EXPECT_FALSE(waiting_session().empty());
        // A session of an earlier case may be the one found waiting: the
        // export of this one is under way once it holds its file. Stopped
        // whatever is found, so that a failure never waits at the lock.
        bool holds_file = false;
        for (int i = 0; i < 400 && !holds_file; ++i) {
            holds_file = !test_support::open_files_in(app_->pid(), out_.string()).empty();
            if (!holds_file) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(holds_file);
        const std::vector<std::string> during = folder_names(out_);
        EXPECT_EQ(during.size(), c.unnamed_files ? 1u : 2u);
        if (!c.unnamed_files && during.size() == 2) {
            EXPECT_THAT(during, Contains(StartsWith(".tessarond-export-")));
        }
        ASSERT_EQ(::kill(app_->pid(), c.signal), 0);
        EXPECT_THROW(answer.get(), std::runtime_error);
        // Ended by the signal itself, as without the clean-up.
        EXPECT_EQ(app_->finish(), 128 + c.signal);
        EXPECT_EQ(read_file(path), "the older dump");
        EXPECT_EQ(folder_names(out_), std::vector<std::string>{"kept.sql"});
    }
}

// A whole database's export lists its tables first; one dropped by another
// session before the export reaches it gets its comment line, whose name and
// server text stay inside it: restored, the dump brings back every table.
TEST_F(WaitingExport, ATableDroppedMeanwhileLeavesOnlyItsComment) {
    const std::string hostile = "zz\nDROP TABLE keep;\n--x";
    mysql_test::admin("CREATE TABLE " + name_ + ".keep (x INT)");
    mysql_test::admin("INSERT INTO " + name_ + ".keep VALUES (7)");
    mysql_test::admin("CREATE TABLE " + name_ + ".`" + hostile + "` (a INT)");
    const fs::path path = out_ / "whole.sql";
    Json p = params(name_, path.string());
    p["createDatabase"] = true;
    auto answer = start(p);
    ASSERT_FALSE(waiting_session().empty());
    mysql_test::admin("DROP TABLE " + name_ + ".`" + hostile + "`");
    ASSERT_TRUE(mysql_driver::mysql_exec(*locker_, "UNLOCK TABLES"));
    ASSERT_TRUE(mysql_driver::mysql_drain_results(*locker_));
    Json done = answer.get();
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(done["ok"]["tablesExported"], 4);
    EXPECT_THAT(read_file(path),
                HasSubstr("\n-- Error CREATE TABLE `zz\\nDROP TABLE keep;\\n--x`: Table '" + name_ +
                          ".zz\\nDROP TABLE keep;\\n--x' doesn't exist\n\nSET "
                          "FOREIGN_KEY_CHECKS=1;\n"));

    mysql_test::admin("DROP DATABASE " + name_);
    ASSERT_EQ(restore(path), 0);
    EXPECT_EQ(mysql_test::first_column("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                       "TABLE_SCHEMA = '" +
                                       name_ + "' ORDER BY TABLE_NAME"),
              (std::vector<std::optional<std::string>>{"keep", "m", "z"}));
    EXPECT_EQ(mysql_test::first_column("SELECT x FROM " + name_ + ".keep"),
              (std::vector<std::optional<std::string>>{"7"}));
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
