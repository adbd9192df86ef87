// The account's data on the backup service, driven through tessarond-invoke
// against a fake service started for each test: imports, the databases,
// backups and quota, registrations, emergency backups and reports, downloads
// into the Downloads folder and the opening of their folder, the activity
// log, each with the service's scripted answers and failures.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/outcome.h"
#include "fake_service/fake_service.h"
#include "support/command_calls.h"
#include "support/files.h"
#include "support/invoke_process.h"
#include "support/stop_signals.h"

namespace {

namespace fs = std::filesystem;
using commands_test::answers;
using commands_test::expect_outcome;
using commands_test::fails;
using commands_test::fails_with_prefix;
using commands_test::Outcome;
using fake_service::Json;
using test_support::error_of;
using test_support::InvokeProcess;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The seed, the login import and the mailbox lookup all share this address. It is also the owner
// written on each seeded database and backup, which ties those records to the account's token.
constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-de-Ana";
// The same value is seeded as the account's token and sent by call(), and the Authorization checks
// compare against it with "Bearer " in front.
constexpr const char* kToken = "tsr_data_token_0123456789abcdef";
constexpr const char* kSignIn =
    "Inicia sesión en Tessarond → Cuenta (email y verificación) para usar esta función.";

// Builds one seed record. Entries of `extra` are written last, so they replace a default of the
// same key or add a new one. The name doubles as dbName, which is why the import tests expect
// "ventas" both as name and as database.
Json database(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json d = {{"owner", kEmail},    {"id", id},     {"name", name},     {"type", "mysql"},
              {"host", "10.0.0.5"}, {"port", 3306}, {"user", "backup"}, {"password", "s3cret"},
              {"dbName", name}};
    for (const auto& [key, value] : extra.items()) d[key] = value;
    return d;
}

// The state the tests start from, and their numbers depend on it: two databases leave room for
// exactly one more under the fake's quota of three, and the backup's size of 11 is the byte length
// of "hola mundo!". Adding a database here would break the plan check and the quota refusal in the
// save test.
Json account() {
    return {{"users", {fake_service::user("u1", kEmail, kPassword, "Ana")}},
            {"tokens", {{{"token", kToken}, {"email", kEmail}}}},
            {"databases", {database("db1", "ventas"), database("db2", "stock")}},
            {"backups",
             {{{"owner", kEmail},
               {"id", 7},
               {"database_name", "ventas"},
               {"size", 11},
               {"status", "completed"},
               {"created_at", "2024-05-01T03:00:00Z"},
               {"content", "aG9sYSBtdW5kbyE="},  // "hola mundo!"
               {"content_disposition", "attachment; filename=\"ventas.sql\""}}}}};
}

// One scripted reply of one route, and what the command answers then.
struct Scripted {
    // Printed when the expectation fails. The cases run in a loop, so this label is what tells
    // them apart.
    const char* what;
    Json fault;  // null: the fake's own answer
    Outcome outcome;
};

class ServiceData : public ::testing::Test {
protected:
    // The folders, user-dirs.dirs and the seeded account must exist before app() starts the
    // process, because its start-up requests go out at once. The user-dirs file names Descargas
    // rather than Downloads, so a program that ignored the file would save to the wrong place and
    // fail the path checks.
    void SetUp() override {
        fs::create_directories(downloads());
        fs::create_directories(home() / "config");
        fs::create_directories(home() / "tmp");
        std::ofstream(home() / "config/user-dirs.dirs")
            << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
        fake_.seed(account());
        app();
        // Waits until the start-up requests are in the fake's log. Tests that take the log's size
        // as a baseline and expect it unchanged would otherwise count a late heartbeat or update
        // check as a request of the command.
        ASSERT_EQ(fake_.wait_for_heartbeats(1).size(), 1u);
        ASSERT_TRUE(fake_.wait_for("/api/app/sql/update/latest"));
    }

    fs::path home() const { return home_.path(); }
    fs::path downloads() const { return home() / "Descargas"; }

    // Later entries win: first the test home's variables, then the fake's, then the fixed ones
    // below. Tests that need another setting copy the result, change it and start a process of
    // their own, since a running process keeps the environment it was given.
    std::map<std::string, std::string> env() const {
        auto env = test_support::home_env(home_);
        for (auto& [key, value] : fake_.env()) env[key] = value;
        env["HOME"] = home().string();
        // The temporary folder is an allowed root of the folder opening: it
        // must not hold the test's home.
        env["TMPDIR"] = (home() / "tmp").string();
        // Comes back as pc_name in the body of the download request, where the test compares it
        // literally.
        env["COMPUTERNAME"] = "PC-de-Ana";
        // The cap lies between the delays the tests use: a reply held for 3000 ms runs into the
        // time-out, while one held for 1000 ms still arrives. Tests whose transfers need longer
        // set this to 0.
        env["TESSAROND_TEST_TIMEOUT_CAP_MS"] = "2000";
        return env;
    }

    // Starts the process on first use and returns the same one afterwards, so a whole test talks
    // to a single program. SetUp makes the first call; an env() changed later has no effect on it.
    InvokeProcess& app() {
        if (!app_) app_.emplace(env());
        return *app_;
    }

    // The account is seeded after the reset, so the next call finds its user and token again.
    // Records a test added with seed_backup() are not put back, so tests that rely on them must
    // not call this in between.
    void reseed() const {
        fake_.reset();
        fake_.seed(account());
    }

    // Adds the session token, overwriting one already in `args`. Tests of a missing or blank token
    // therefore have to go through app().call() instead.
    Json call(const std::string& command, Json args) {
        args["token"] = kToken;
        return app().call(command, args);
    }

    // Each case on a fresh fake with its fault on `route`.
    void run_cases(const std::string& route, std::vector<Scripted> cases,
                   const std::function<Json()>& invoke) {
        // `cases` is a copy, so writing the route into each fault leaves the caller's list alone.
        // The reseed comes first in each round, so a check made after the loop sees the requests
        // of the last case only; callers read them with back().
        for (Scripted& c : cases) {
            reseed();
            if (!c.fault.is_null()) {
                c.fault["route"] = route;
                fake_.fault(c.fault);
            }
            expect_outcome(invoke(), c.outcome, c.what);
        }
    }

    // Sorted because a directory iterator gives no fixed order. It skips nothing but the dot
    // entries, so hidden or partly written files count too, which is what makes an empty result
    // prove that nothing was left behind.
    std::vector<std::string> downloaded_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fake_service::FakeService fake_;
    TempDir home_;
    // Declared last and so destroyed first: the process ends while the fake service and the home
    // folder it uses still exist.
    std::optional<InvokeProcess> app_;
};

// Failures every service command shares.
std::vector<Scripted> transport_cases(const char* prefix) {
    // The 3000 ms delay outlasts the 2000 ms cap, and the reset drops the connection without a
    // reply. Only the prefix is compared, as the rest of the message comes from the network layer.
    // Each command passes its own prefix.
    return {
        {"slow", {{"delay_ms", 3000}}, fails_with_prefix(prefix)},
        {"reset", {{"reset", true}}, fails_with_prefix(prefix)},
    };
}

TEST_F(ServiceData, WithoutASessionNothingIsSent) {
    // These go through app().call() so that no token is added. The last entry does carry one, but
    // only a space and a tab, and must be treated like none at all.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"tessarond_load_data", Json::object()},
        {"tessarond_import_database", {{"databaseId", "db1"}}},
        {"tessarond_emergency_backup", {{"databaseId", "db1"}}},
        {"tessarond_report_backup", {{"backupId", "7"}, {"reason", "roto"}}},
        {"tessarond_download_request", {{"backupId", "7"}}},
        {"tessarond_get_activity", {{"page", 1}, {"limit", 15}}},
        {"tessarond_load_data", {{"token", " \t"}}},
    };
    // Works as a baseline because SetUp has already waited for the start-up requests.
    const std::size_t before = fake_.log().size();
    for (const auto& [command, args] : calls) {
        EXPECT_EQ(error_of(app().call(command, args)), kSignIn) << command;
    }
    EXPECT_EQ(fake_.log().size(), before);
}

TEST_F(ServiceData, LoadDataJoinsDatabasesBackupsAndQuota) {
    const Json answer = call("tessarond_load_data", Json::object());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // The whole object is compared, so an extra or renamed field fails as well. With two of three
    // databases used, can_add_more is true.
    EXPECT_EQ(answer["ok"]["plan"], (Json{{"max_databases", 3},
                                          {"current_count", 2},
                                          {"can_add_more", true},
                                          {"has_active_plan", true},
                                          {"plan_name", "Pro"}}));
    ASSERT_EQ(answer["ok"]["databases"].size(), 2u);
    // The seeded record also has a host, a user and a password. Whole-object equality proves that
    // the list answer carries none of them; they come only with an import.
    EXPECT_EQ(answer["ok"]["databases"][0], (Json{{"id", "db1"},
                                                  {"name", "ventas"},
                                                  {"db_type", "mysql"},
                                                  {"is_active", true},
                                                  {"created_at", "2024-01-01T00:00:00Z"}}));
    ASSERT_EQ(answer["ok"]["backups"].size(), 1u);
    EXPECT_EQ(answer["ok"]["backups"][0]["id"], 7);
    EXPECT_EQ(answer["ok"]["backups"][0]["size"], 11);
    // The lookup is by path without the query, so the query is checked separately on the logged
    // target.
    const auto log = fake_.log_of("/api/v2/backups");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/api/v2/backups?limit=100");
    EXPECT_EQ(log[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(log[0].header("Accept"), "application/json");
}

TEST_F(ServiceData, LoadDataScriptedReplies) {
    // Has only an id and a name. As an element of a bare array it is accepted with null for the
    // three absent fields, but the same record under a root "databases" key is ignored.
    const Json good_db = {{"id", "a"}, {"name", "x"}};
    // What the page gets when neither reply can be used: a successful answer with empty lists and
    // a null plan. Only a 401 or 403 on the databases turns the whole call into an error, even
    // when the backups arrived.
    const Json empty = {
        {"backups", Json::array()}, {"databases", Json::array()}, {"plan", nullptr}};
    struct Case {
        const char* what;
        Json db_fault;
        Json backup_fault;
        Outcome outcome;
    } cases[] = {
        {"databases 401 fails even with good backups",
         {{"status", 401}, {"json", {{"error", "x"}}}},
         nullptr,
         fails("Token sin acceso a bases de datos (401). Verifica que el token tenga permisos de "
               "lectura.")},
        {"databases 403",
         {{"status", 403}, {"body", ""}},
         nullptr,
         fails("Token sin acceso a bases de datos (403). Verifica que el token tenga permisos de "
               "lectura.")},
        {"both 500", {{"status", 500}, {"body", "<html/>"}}, {{"status", 500}}, answers(empty)},
        {"broken JSON both",
         {{"status", 200}, {"body", "{"}},
         {{"status", 200}, {"body", "{"}},
         answers(empty)},
        {"redirects are replies", {{"redirect", true}}, {{"redirect", true}}, answers(empty)},
        {"both slow", {{"delay_ms", 3000}}, {{"delay_ms", 3000}}, answers(empty)},
        {"root databases and data array",
         {{"json", {{"databases", Json::array({good_db})}}}},
         {{"json", {{"data", Json::array({{{"id", 1}}})}}}},
         answers(empty)},
        {"bare arrays",
         {{"json", Json::array({good_db, {{"id", "b"}, {"created_at", 5}}})}},
         {{"json", Json::array({5})}},
         answers({{"backups", Json::array({{{"id", nullptr},
                                            {"database_name", nullptr},
                                            {"db_name", nullptr},
                                            {"name", nullptr},
                                            {"size", nullptr},
                                            {"created_at", nullptr},
                                            {"status", nullptr},
                                            {"type", nullptr},
                                            {"backup_type", nullptr},
                                            {"is_emergency", nullptr},
                                            {"error_message", nullptr},
                                            {"file_path", nullptr},
                                            {"backup_location", nullptr}}})},
                  {"databases", Json::array({{{"id", "a"},
                                              {"name", "x"},
                                              {"db_type", nullptr},
                                              {"is_active", nullptr},
                                              {"created_at", nullptr}}})},
                  {"plan", nullptr}})},
        {"an empty quota and no databases",
         {{"json", {{"data", {{"quota", Json::object()}}}}}},
         {{"json", {{"backups", Json::array()}}}},
         answers({{"backups", Json::array()},
                  {"databases", Json::array()},
                  {"plan",
                   {{"max_databases", 1},
                    {"current_count", 0},
                    {"can_add_more", true},
                    {"has_active_plan", false},
                    {"plan_name", nullptr}}}})},
    };
    // In "bare arrays" the two lists treat odd elements differently. The database whose created_at
    // is the number 5 is dropped, while the backup that is just the number 5 becomes a record with
    // all its fields null. In the empty quota case the plan is not null but filled with defaults:
    // one database allowed, none used, so one more can be added.
    for (Case& c : cases) {
        reseed();
        // The two faults are independent, so a case can break one request and leave the other to
        // the fake's own answer, as the 401 case does.
        if (!c.db_fault.is_null()) {
            c.db_fault["route"] = "GET /api/v2/databases";
            fake_.fault(c.db_fault);
        }
        if (!c.backup_fault.is_null()) {
            c.backup_fault["route"] = "GET /api/v2/backups";
            fake_.fault(c.backup_fault);
        }
        expect_outcome(call("tessarond_load_data", Json::object()), c.outcome, c.what);
    }
}

// Failed requests leave one line each on standard error; a database reply
// with a failure status leaves none.
TEST_F(ServiceData, LoadDataWritesItsFailuresToStandardError) {
    const fs::path log = home() / "stderr";
    InvokeProcess* quiet = nullptr;
    std::optional<InvokeProcess> child;
    // The fixture's own process has already sent heartbeats, so the new child's first one is
    // recognised by the count going up by one.
    const std::size_t heartbeats = fake_.heartbeats().size();
    {
        // The child takes this file as its standard error when it starts.
        const int saved = ::dup(2);
        // Descriptor 2 of the test process points at this file just long enough for the child to
        // inherit it. The saved copy is put back right after the start, or the test framework's
        // own output would end up in the file and be counted as lines of the child.
        const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, 2);
        child.emplace(env());
        ::dup2(saved, 2);
        ::close(saved);
        ::close(file);
        quiet = &*child;
    }
    // Its start's requests are done before the cases begin.
    ASSERT_EQ(fake_.wait_for_heartbeats(heartbeats + 1).size(), heartbeats + 1);
    // Reads the file from the start on each call, so the result grows from one load to the next.
    // Heartbeat lines are skipped because they do not belong to the requests under test.
    auto lines = [&] {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("heartbeat")) out.push_back(line);
        }
        return out;
    };
    // Sets both faults after the reseed, which would otherwise clear them, and calls the child
    // whose standard error is the file, not the fixture's process.
    auto load = [&](Json databases, Json backups) {
        reseed();
        databases["route"] = "GET /api/v2/databases";
        backups["route"] = "GET /api/v2/backups";
        fake_.fault(databases);
        fake_.fault(backups);
        return quiet->call("tessarond_load_data", {{"token", kToken}});
    };
    Json answer =
        load({{"status", 500}, {"body", ""}}, {{"status", 401}, {"json", Json::object()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // The databases failed with 500 and the backups with 401, yet only the backups left a line.
    // That is the difference between the two requests this test pins down.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Backups API returned status 401"}));
    answer = load({{"reset", true}}, {{"reset", true}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // Index 0 is still the line of the first load. The reset adds two more, the databases' before
    // the backups', so that order has to hold even though both requests run at the same time.
    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_THAT(written[1], StartsWith("Error fetching databases: error sending request for url"));
    EXPECT_THAT(written[2], StartsWith("Error fetching backups: error sending request for url"));
}

// Both requests are out at once: with a second of delay on each, the fake
// sees the second arrive while the first still waits for its answer.
TEST_F(ServiceData, LoadDataSendsBothRequestsAtOnce) {
    fake_.fault({{"route", "GET /api/v2/databases"}, {"delay_ms", 1000}});
    fake_.fault({{"route", "GET /api/v2/backups"}, {"delay_ms", 1000}});
    const Json answer = call("tessarond_load_data", Json::object());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto databases = fake_.log_of("/api/v2/databases");
    const auto backups = fake_.log_of("/api/v2/backups");
    ASSERT_EQ(databases.size(), 1u);
    ASSERT_EQ(backups.size(), 1u);
    // `at` is in seconds. One request after the other would arrive at least 1 second apart,
    // because the first answer is held that long, so 0.9 separates the two behaviours. The
    // absolute value is taken since either may arrive first. The delay also stays below the 2
    // second cap, so neither request times out.
    EXPECT_LT(std::abs(databases[0].at - backups[0].at), 0.9);
}

TEST_F(ServiceData, ImportDatabaseScriptedReplies) {
    // Settings at the root of the reply, without a "data" object. The port is a string with a plus
    // sign and must come out as the number 5432. There is no name and no dbName: the first gets
    // the default "Tessarond DB", the second stays null.
    const Json settings = {{"dbHost", "h"},
                           {"dbPort", "+5432"},
                           {"dbUser", "u"},
                           {"dbPassword", "p"},
                           {"type", "postgresql"}};
    // When "data" is present but is the number 5, the host and user beside it at the root do not
    // rescue the import. A body that is not JSON ends in the same message, since it yields no
    // credentials either. The service's error text is trimmed here, " No existe " becoming "No
    // existe"; the remote test and the report command pass theirs on with its blanks.
    std::vector<Scripted> cases = {
        {"the fake's own", nullptr,
         answers({{"id", "db1"},
                  {"name", "ventas"},
                  {"db_type", "mysql"},
                  {"host", "10.0.0.5"},
                  {"port", 3306},
                  {"user", "backup"},
                  {"password", "s3cret"},
                  {"database", "ventas"}})},
        {"root settings, no name",
         {{"json", settings}},
         answers({{"id", "db1"},
                  {"name", "Tessarond DB"},
                  {"db_type", "postgresql"},
                  {"host", "h"},
                  {"port", 5432},
                  {"user", "u"},
                  {"password", "p"},
                  {"database", nullptr}})},
        {"data not an object",
         {{"json", {{"data", 5}, {"dbHost", "h"}, {"dbUser", "u"}}}},
         fails("La base de datos no tiene credenciales completas en Tessarond.")},
        {"broken JSON",
         {{"status", 200}, {"body", "{"}},
         fails("La base de datos no tiene credenciales completas en Tessarond.")},
        {"404", {{"status", 404}, {"json", {{"error", " No existe "}}}}, fails("No existe")},
        {"500 HTML",
         {{"status", 500}, {"body", "<h1>x</h1>"}},
         fails("No se pudo completar la solicitud (código 500).")},
        {"redirect",
         {{"redirect", true}},
         fails("No se pudo completar la solicitud (código 302).")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    // The route ends in the id the command is given. Both must change together, or the faults
    // would never be hit and the fake's own answer would come back for every case.
    run_cases("GET /api/v2/databases/db1", cases, [&] {
        return call("tessarond_import_database", {{"databaseId", "db1"}});
    });
}

TEST_F(ServiceData, LoginImportScriptedReplies) {
    const Json ventas = {{"id", "db1"},          {"name", "ventas"},    {"db_type", "mysql"},
                         {"host", "10.0.0.5"},   {"port", 3306},        {"user", "backup"},
                         {"password", "s3cret"}, {"database", "ventas"}};
    // Differs from `ventas` in just these three fields, as database() seeds both records with the
    // same defaults.
    Json stock = ventas;
    stock["id"] = "db2";
    stock["name"] = "stock";
    stock["database"] = "stock";
    // Each case names its own route, because this command makes several requests in turn: the
    // login, the list, and then the details of each database. A fault on a later one lets the
    // earlier ones succeed.
    struct Case {
        const char* what;
        std::string route;
        Json fault;
        Outcome outcome;
    } cases[] = {
        {"the fake's own", "", nullptr, answers(Json::array({ventas, stock}))},
        {"second details 404",
         "GET /api/config/database/db2/details",
         {{"status", 404}, {"json", {{"error", "x"}}}},
         answers(Json::array({ventas}))},
        {"login 401",
         "POST /api/auth/login",
         {{"status", 401}, {"json", {{"error", "Mal"}}}},
         fails("Login fallido (401): Mal")},
        {"login 500 HTML",
         "POST /api/auth/login",
         {{"status", 500}, {"body", "<p>"}},
         fails("Login fallido (500): Credenciales incorrectas")},
        {"login 429",
         "POST /api/auth/login",
         {{"status", 429}, {"json", {{"error", "x"}}}},
         fails("Demasiados intentos de login. Espera unos minutos antes de intentarlo de nuevo.")},
        {"login slow",
         "POST /api/auth/login",
         {{"delay_ms", 3000}},
         fails_with_prefix("Error de red al conectar con Tessarond: ")},
        {"list array",
         "GET /api/config/database/list",
         {{"json", Json::array({{{"id", "db1"}}})}},
         fails("No se encontraron bases de datos en tu cuenta de Tessarond.")},
        {"list 500",
         "GET /api/config/database/list",
         {{"status", 500}, {"body", ""}},
         fails("No se pudo obtener la lista de bases de datos (500). Verifica que tu cuenta tenga "
               "bases de datos configuradas.")},
        {"list broken",
         "GET /api/config/database/list",
         {{"status", 200}, {"body", "{"}},
         fails_with_prefix("Error al parsear la lista de bases de datos: ")},
        {"list reset",
         "GET /api/config/database/list",
         {{"reset", true}},
         fails_with_prefix("Error al obtener la lista de bases de datos: ")},
        {"numeric ids only",
         "GET /api/config/database/list",
         {{"json", {{"databases", Json::array({{{"id", 1}}})}}}},
         fails("Las bases de datos no tienen credenciales configuradas o no se pudieron obtener "
               "los detalles.")},
    };
    // Failing details of one database do not fail the import: with 404 for db2, the answer is a
    // list holding ventas alone. If no database is left, as when the only id is a number, the call
    // fails. A 429 at login always shows the fixed waiting text, even though the body has an error
    // of its own.
    for (Case& c : cases) {
        reseed();
        if (!c.fault.is_null()) {
            c.fault["route"] = c.route;
            fake_.fault(c.fault);
        }
        // No token is passed: this command works from the email and password, so it must not need
        // a session.
        expect_outcome(
            app().call("tessarond_login_import", {{"email", kEmail}, {"password", kPassword}}),
            c.outcome, c.what);
    }
}

// `database_id` decides between registering and updating. Null and the empty string register with
// a POST, while anything else, even two blanks, updates with a PUT to that id.
Json payload(Json database_id = nullptr) {
    return {{"database_id", database_id}, {"name", "Tienda"},     {"db_type", "mysql"},
            {"db_host", "10.0.0.9"},      {"db_port", 3306},      {"db_user", "bk"},
            {"db_password", "p w"},       {"db_name", "shop_db"}, {"backup_schedule", "03:00"}};
}

// The steps build on each other. The first registration raises the count from two to three, the
// updates leave it there, and so the last registration meets a full quota. Reordering them changes
// the final answer.
TEST_F(ServiceData, SaveDatabaseRegistersAndUpdates) {
    EXPECT_EQ(call("tessarond_save_database", {{"payload", payload()}}),
              (Json{{"ok", "Base de datos registrada"}}));
    auto posted = fake_.log_of("/api/v2/databases");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    // Compared as text, so the keys must appear in alphabetical order and in the service's
    // spelling, such as dbHost for db_host. The id is absent from the body: it only picks the
    // method and the path.
    EXPECT_EQ(
        posted[0].body,
        R"({"backupSchedule":"03:00","dbHost":"10.0.0.9","dbName":"shop_db",)"
        R"("dbPassword":"p w","dbPort":3306,"dbType":"mysql","dbUser":"bk","name":"Tienda"})");
    EXPECT_EQ(call("tessarond_save_database", {{"payload", payload("db1")}}),
              (Json{{"ok", "Configuración actualizada"}}));
    EXPECT_EQ(fake_.log_of("/api/v2/databases/db1").at(0).method, "PUT");
    // A blank id is an id: a PUT to its encoded segment.
    call("tessarond_save_database", {{"payload", payload("  ")}});
    EXPECT_EQ(fake_.log_of("/api/v2/databases/%20%20").size(), 1u);
    // The quota is full now (three of three): the service refuses.
    EXPECT_EQ(error_of(call("tessarond_save_database", {{"payload", payload("")}})),
              "Has alcanzado el límite de bases de datos de tu plan");

    const std::size_t before = fake_.log().size();
    // Both ports are refused before anything is sent: "3306" because it is a string and 70000
    // because it lies above 65535, the highest port number.
    for (const Json& port : {Json("3306"), Json(70000)}) {
        Json bad = payload();
        bad["db_port"] = port;
        EXPECT_THAT(error_of(call("tessarond_save_database", {{"payload", bad}})),
                    StartsWith("invalid args `payload` for command `tessarond_save_database`: "));
    }
    // A payload of the wrong kind is refused with the name of the expected structure in the
    // message.
    EXPECT_THAT(error_of(call("tessarond_save_database", {{"payload", 5}})),
                HasSubstr("struct SaveDatabasePayload"));
    EXPECT_EQ(fake_.log().size(), before);
}

TEST_F(ServiceData, SaveDatabaseScriptedReplies) {
    // An empty message inside "data" is still a message and is returned as it is. A message at the
    // root is not looked at here and the fixed text is used, whereas the remote test and the
    // emergency backup do read it.
    std::vector<Scripted> cases = {
        {"201 empty message",
         {{"status", 201}, {"json", {{"data", {{"message", ""}}}}}},
         answers("")},
        {"200 no body",
         {{"status", 200}, {"body", ""}},
         answers("Configuración guardada en Tessarond")},
        {"root message only",
         {{"status", 200}, {"json", {{"message", "raíz"}}}},
         answers("Configuración guardada en Tessarond")},
        {"403 empty",
         {{"status", 403}, {"body", ""}},
         fails("No tienes permiso para solicitar backups de emergencia.")},
        {"422 padded", {{"status", 422}, {"json", {{"error", "  bad  "}}}}, fails("bad")},
        {"500 empty",
         {{"status", 500}, {"body", ""}},
         fails("No se pudo completar la solicitud (código 500).")},
        {"redirect",
         {{"redirect", true}},
         fails("No se pudo completar la solicitud (código 302).")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    // payload() has a null id, so the command registers and its POST reaches the faulted route.
    run_cases("POST /api/v2/databases", cases, [&] {
        return call("tessarond_save_database", {{"payload", payload()}});
    });
}

TEST_F(ServiceData, TestRemoteDatabaseScriptedReplies) {
    // A key that is present decides, even with an unusable value. A null "error" gives the default
    // text although a message stands beside it, and a numeric message in "data" gives the default
    // although the root has a usable one. The root message counts only when "data" is missing.
    std::vector<Scripted> cases = {
        {"the fake's own", nullptr, answers("Conexión exitosa desde Tessarond")},
        {"200 empty", {{"status", 200}, {"body", ""}}, answers("Conexión exitosa")},
        {"data message number",
         {{"json", {{"data", {{"message", 5}}}, {"message", "raíz"}}}},
         answers("Conexión exitosa")},
        {"root message", {{"json", {{"message", "raíz"}}}}, answers("raíz")},
        {"400 error untrimmed",
         {{"status", 400}, {"json", {{"error", " no llega "}}}},
         fails(" no llega ")},
        {"400 message", {{"status", 400}, {"json", {{"message", "m"}}}}, fails("m")},
        {"400 error null",
         {{"status", 400}, {"json", {{"error", nullptr}, {"message", "m"}}}},
         fails("No se pudo conectar")},
        {"502 HTML", {{"status", 502}, {"body", "<html>"}}, fails("No se pudo conectar")},
        {"401 error", {{"status", 401}, {"json", {{"error", "Token"}}}}, fails("Token")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    run_cases("POST /api/v2/databases/test", cases, [&] {
        return call("tessarond_test_remote_database", {{"dbType", "mysql"},
                                                       {"dbHost", "h"},
                                                       {"dbPort", 0},
                                                       {"dbUser", "u"},
                                                       {"dbPassword", ""},
                                                       {"dbName", "d"}});
    });
    // Reads the request of the last case, which was logged although its connection was reset. Port
    // 0 and the empty password go out exactly as given; the command does not check them first.
    EXPECT_EQ(
        fake_.log_of("/api/v2/databases/test").back().body,
        R"({"dbHost":"h","dbName":"d","dbPassword":"","dbPort":0,"dbType":"mysql","dbUser":"u"})");
}

TEST_F(ServiceData, EmergencyBackupAndItsCooldown) {
    // The blanks around the id are removed before sending, as the logged body shows.
    EXPECT_EQ(call("tessarond_emergency_backup", {{"databaseId", " db1 "}}),
              (Json{{"ok", "Backup de emergencia en cola"}}));
    EXPECT_EQ(fake_.log_of("/api/v2/emergency-backup").at(0).body,
              R"({"databaseIds":["db1"],"urgent":true})");
    EXPECT_EQ(error_of(call("tessarond_emergency_backup", {{"databaseId", "db1"}})),
              "Ya solicitaste un backup de emergencia. Puedes solicitar otro backup de emergencia "
              "pasadas 6 horas desde el último.");
    // Moves the fake's clock forward by 21601 seconds, one second past the six hours, instead of
    // waiting.
    fake_.control(http::Method::post, "/__test/clock", {{"advance", 6 * 3600 + 1}});
    EXPECT_TRUE(call("tessarond_emergency_backup", {{"databaseId", "db1"}}).contains("ok"));
    // The previous call has just started a new cooldown, yet an unknown id is still answered with
    // "not found" and not with the cooldown text.
    EXPECT_EQ(error_of(call("tessarond_emergency_backup", {{"databaseId", "nope"}})),
              "Base de datos no encontrada");

    const std::size_t before = fake_.log().size();
    // A blank id and a missing one get the same message, and the unchanged log size shows that
    // both are stopped before a request is made.
    for (const Json& args : {Json{{"databaseId", " \t"}}, Json::object()}) {
        EXPECT_EQ(error_of(call("tessarond_emergency_backup", args)),
                  "Indica qué base de datos quieres respaldar. Si el error persiste, actualiza la "
                  "app.");
    }
    EXPECT_EQ(fake_.log().size(), before);
}

TEST_F(ServiceData, EmergencyBackupScriptedReplies) {
    // Stands in for a success whose body holds no usable message: empty, not JSON, or with a
    // number in its place.
    const char* fixed = "Backup de emergencia solicitado correctamente. Se procesará en breve.";
    // The message in "data" comes first, and once it is there the root is not consulted, even when
    // it is a number. An empty string counts as a message and is returned. For a 429 without text
    // the command supplies its own six-hour notice, while the cooldown test above shows the
    // service's wording passed through when there is one.
    std::vector<Scripted> cases = {
        {"data message", {{"json", {{"data", {{"message", "ok"}}}}}}, answers("ok")},
        {"root message", {{"json", {{"message", "raíz"}}}}, answers("raíz")},
        {"data message number",
         {{"json", {{"data", {{"message", 1}}}, {"message", "raíz"}}}},
         answers(fixed)},
        {"data message empty", {{"json", {{"data", {{"message", ""}}}}}}, answers("")},
        {"empty body", {{"status", 200}, {"body", ""}}, answers(fixed)},
        {"broken JSON", {{"status", 200}, {"body", "{"}}, answers(fixed)},
        {"429 cooldown only",
         {{"status", 429}, {"json", {{"cooldown", true}}}},
         fails("Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes esperar "
               "antes de poder solicitar otro.")},
        {"502 HTML",
         {{"status", 502}, {"body", "<html>"}},
         fails("No se pudo completar la solicitud (código 502).")},
        {"redirect",
         {{"redirect", true}},
         fails("No se pudo completar la solicitud (código 302).")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    run_cases("POST /api/v2/emergency-backup", cases, [&] {
        return call("tessarond_emergency_backup", {{"databaseId", "db1"}});
    });
}

TEST_F(ServiceData, ReportBackupScriptedReplies) {
    // A success answers null. Error text from the service keeps its surrounding blanks, and an
    // error that is not a string is replaced by the default with the status in brackets.
    std::vector<Scripted> cases = {
        {"the fake's own", nullptr, answers(nullptr)},
        {"404 error",
         {{"status", 404}, {"json", {{"error", " no existe "}}}},
         fails(" no existe ")},
        {"500 empty", {{"status", 500}, {"body", ""}}, fails("Error al enviar reporte (500)")},
        {"400 numeric error",
         {{"status", 400}, {"json", {{"error", 5}}}},
         fails("Error al enviar reporte (400)")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    run_cases("POST /api/backups/7/report", cases, [&] {
        return call("tessarond_report_backup", {{"backupId", "7"}, {"reason", "  roto  "}});
    });
    // The last scripted case left its fault on this route, and an earlier one stored a report.
    // After the fresh start the list of reports holds exactly the one made below.
    reseed();
    EXPECT_EQ(call("tessarond_report_backup", {{"backupId", "7"}, {"reason", "  roto  "}}),
              (Json{{"ok", nullptr}}));
    // The reason was sent with blanks on both sides and is stored without them.
    EXPECT_EQ(fake_.state()["reports"], (Json::array({{{"backup", "7"}, {"reason", "roto"}}})));
    EXPECT_EQ(error_of(call("tessarond_report_backup", {{"backupId", "7"}, {"reason", " "}})),
              "El motivo del reporte es obligatorio");
    // The id is one path segment; an empty one leaves an empty segment.
    call("tessarond_report_backup", {{"backupId", "../7"}, {"reason", "x"}});
    // The answers of these two calls are ignored; only the logged paths matter. In "../7" the
    // slash is encoded as %2F, so the id cannot climb to another route.
    call("tessarond_report_backup", {{"backupId", ""}, {"reason", "x"}});
    EXPECT_EQ(fake_.log_of("/api/backups/..%2F7/report").size(), 1u);
    EXPECT_EQ(fake_.log_of("/api/backups//report").size(), 1u);
}

TEST_F(ServiceData, ActivityScriptedReplies) {
    // Has five of the ten fields an activity entry can carry. The expected answer lists the other
    // five as null.
    const Json item = {{"id", "e1"},
                       {"type", "login"},
                       {"occurred_at", "t"},
                       {"client_label", "a"},
                       {"device_summary", "d"}};
    // Where the totals are missing, total and page become 0 but totalPages becomes 1. The element
    // 3 in the item list is dropped, unlike a numeric element among the backups, which turns into
    // a record of nulls.
    std::vector<Scripted> cases = {
        {"no data", {{"json", {{"items", Json::array()}}}}, fails("Sin datos de actividad")},
        {"200 broken", {{"status", 200}, {"body", "{"}}, fails("Sin datos de actividad")},
        {"500 HTML", {{"status", 500}, {"body", "<html>"}}, fails("Error al cargar actividad")},
        {"401 message",
         {{"status", 401}, {"json", {{"message", "Sin sesión"}}}},
         fails("Sin sesión")},
        {"data lacks totals",
         {{"json", {{"data", {{"items", Json::array({item, 3})}}}}}},
         answers({{"items", Json::array({{{"id", "e1"},
                                          {"type", "login"},
                                          {"occurred_at", "t"},
                                          {"ip_address", nullptr},
                                          {"success", nullptr},
                                          {"backup_id", nullptr},
                                          {"database_name", nullptr},
                                          {"client_label", "a"},
                                          {"device_summary", "d"},
                                          {"session_summary", nullptr}}})},
                  {"total", 0},
                  {"page", 0},
                  {"totalPages", 1}})},
        {"redirect", {{"redirect", true}}, fails("Error al cargar actividad")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    // Page and limit are both 0 on purpose: the request checked below shows them raised to 1 and
    // 5.
    run_cases("GET /api/v2/activity", cases, [&] {
        return call("tessarond_get_activity", {{"page", 0}, {"limit", 0}, {"typeFilter", "Login"}});
    });
    const auto log = fake_.log_of("/api/v2/activity");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, "/api/v2/activity?page=1&limit=5");
    // This request names no accepted type, in contrast to the backup list, which asks for
    // application/json.
    EXPECT_EQ(log.back().header("Accept"), std::nullopt);
    EXPECT_EQ(log.back().header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ServiceData, DownloadRequestScriptedReplies) {
    // A missing "data" is an error, but a "data" that is no object passes with an empty id and a
    // null hint. For the 500 with an HTML body the decoding error wins over the status, so here
    // the body is parsed before the status is judged; most other commands report the status or a
    // default text instead.
    std::vector<Scripted> cases = {
        {"id without hint",
         {{"json", {{"data", {{"verification_id", "v1"}}}}}},
         answers({{"verification_id", "v1"}, {"email_hint", nullptr}})},
        {"data not an object",
         {{"json", {{"data", 5}}}},
         answers({{"verification_id", ""}, {"email_hint", nullptr}})},
        {"no data", {{"json", {{"ok", true}}}}, fails("Respuesta sin data")},
        {"403 message",
         {{"status", 403}, {"json", {{"message", "Prohibido"}}}},
         fails("Prohibido")},
        {"400 numeric",
         {{"status", 400}, {"json", {{"message", 1}}}},
         fails("No se pudo solicitar el código")},
        {"500 HTML",
         {{"status", 500}, {"body", "<html>"}},
         fails_with_prefix("Respuesta inválida: error decoding response body: ")},
    };
    for (auto& c : transport_cases("Error de red: ")) cases.push_back(c);
    run_cases("POST /api/v2/backups/7/download/request", cases, [&] {
        return call("tessarond_download_request", {{"backupId", "7"}});
    });
    // Clears the last case's fault so that the fake itself answers and its masked address can be
    // checked.
    reseed();
    const Json answer = call("tessarond_download_request", {{"backupId", "7"}});
    EXPECT_EQ(answer["ok"]["email_hint"], "a***@example.com");
    EXPECT_EQ(fake_.log_of("/api/v2/backups/7/download/request").back().body,
              R"({"pc_name":"PC-de-Ana"})");
}

// An HTTP proxy on loopback that opens a tunnel to 127.0.0.1 for each
// CONNECT while it has tunnels left, and refuses every later one with 403.
class ConnectProxy {
public:
    // The port in the address stays 0, so the kernel picks a free one and getsockname() reads it
    // back into the same structure. The chain stops at the first failing call. The thread starts
    // last, once the socket listens and port_ is set.
    ConnectProxy() {
        // Close-on-exec, like the other sockets here, so that programs started by the test do not
        // inherit it. An inherited copy would keep a connection open after this side closed it,
        // and its peer would wait for an end that never comes.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the proxy cannot listen");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The threads hold `this`, so an object copied or moved elsewhere would leave them pointing at
    // the old one.
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this makes the blocked accept4() fail, which ends the loop. Closing
        // must wait for the join, or the descriptor number could be reused while the thread still
        // accepts on it. The tunnels are joined last, when nothing can add to the vector any more.
        acceptor_.join();
        ::close(listener_);
        for (std::thread& tunnel : tunnels_) tunnel.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Sets the number of tunnels still to be opened; it does not add to what is left.
    void allow(int tunnels) { allowed_ = tunnels; }
    int refused() const { return refused_; }

private:
    void accept_loop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // Only this thread appends to tunnels_, so the vector needs no lock; the destructor
            // touches it after this thread has ended. Each tunnel gets its own thread, since
            // serve() blocks for as long as the tunnel lives.
            tunnels_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        std::string head;
        // The head is read one byte at a time so that nothing past the blank line is taken. Those
        // bytes would already belong to the tunnel and would be lost to relay().
        char c = 0;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
        // "CONNECT host:port HTTP/1.1"
        const std::size_t colon = head.find(':');
        // For "CONNECT localhost:8080 HTTP/1.1" the colon is at 17 and the next space at 22, so
        // substr(18, 4) gives "8080". Without a colon both searches return npos, the comparison is
        // false and the port becomes 0, which is refused below.
        const std::size_t space = head.find(' ', colon);
        const int port = colon < space && space != std::string::npos
                             ? std::atoi(head.substr(colon + 1, space - colon - 1).c_str())
                             : 0;
        // fetch_sub() stands last, so a malformed head uses up no tunnel. It returns the value
        // before the subtraction: after allow(2) the next two requests see 2 and 1 and pass, the
        // third sees 0 and is refused. Later ones see negative numbers and are refused too.
        if (!head.starts_with("CONNECT ") || port <= 0 || allowed_.fetch_sub(1) <= 0) {
            ++refused_;
            const std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(client, no.data(), no.size());
            ::close(client);
            return;
        }
        // The tunnel goes to loopback whatever host the client named; only the port is taken from
        // the request. If the connection fails, the client is closed without a reply.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string yes = "HTTP/1.1 200 Connection established\r\n\r\n";
            if (::write(client, yes.data(), yes.size()) == static_cast<ssize_t>(yes.size()))
                relay(client, server);
        }
        ::close(server);
        ::close(client);
    }

    // Copies bytes both ways until one side ends, an error occurs, or nothing moves for 10
    // seconds. That limit also bounds how long the destructor can wait for an idle tunnel.
    static void relay(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[65536];
        while (::poll(fds, 2, 10000) > 0) {
            for (int i = 0; i < 2; ++i) {
                // Any event leads to a read, not just POLLIN: a hang-up or an error then shows up
                // as a result of 0 or less and ends the tunnel. The end of one direction closes
                // both.
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n)
                    return;
            }
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // High enough for a program's start-up requests to pass before a test sets its own number.
    // Atomic, as is the counter of refusals, because tunnel threads change them while the test
    // thread reads or sets them.
    std::atomic<int> allowed_{1000};
    std::atomic<int> refused_{0};
    std::thread acceptor_;
    std::vector<std::thread> tunnels_;
};

class Downloads : public ServiceData {
protected:
    // A download confirmed with the mailed code; the answer.
    Json download(const std::string& backup = "7") {
        // The steps depend on each other: the request makes the fake mail a code and return a
        // verification id, and the confirmation needs both before the transfer can start. The last
        // code in the mailbox belongs to the latest request.
        const Json challenge = call("tessarond_download_request", {{"backupId", backup}});
        EXPECT_TRUE(challenge.contains("ok")) << challenge.dump();
        const std::vector<std::string> codes = fake_.mailbox(kEmail);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. The confirmation below therefore copes with an empty mailbox
        // by sending blanks.
        EXPECT_FALSE(codes.empty());
        return call("tessarond_download_confirm",
                    {{"backupId", backup},
                     {"verificationId", challenge["ok"].value("verification_id", "")},
                     {"code", " " + (codes.empty() ? std::string() : codes.back()) + " "}});
    }

    // Adds to what is already seeded: the account and its token stay valid, so the new backup can
    // be requested straight away. The owner is filled in here so that it belongs to that account.
    void seed_backup(Json backup) const {
        backup["owner"] = kEmail;
        fake_.seed({{"backups", {backup}}});
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST_F(Downloads, TheServedBytesLandInDownloads) {
    const Json answer = download();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const fs::path saved = answer["ok"].get<std::string>();
    EXPECT_EQ(saved, downloads() / "ventas.sql");
    EXPECT_EQ(read(saved), "hola mundo!");
    // The saved file must be readable and writable by its owner alone, since a database backup
    // holds private data.
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto log = fake_.log_of("/api/v2/backups/7/download");
    ASSERT_EQ(log.size(), 1u);
    std::vector<std::string> names = log[0].header_names();
    // The full list in order, so an added header fails the test as well. The transfer carries both
    // the session's Authorization and the download token, the latter as a header and not in the
    // URL.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "X-Tessarond-Device",
                                               "X-Tessarond-Version", "Authorization",
                                               "X-Download-Token"}));
    // The code goes out trimmed.
    EXPECT_THAT(fake_.log_of("/api/v2/backups/7/download/confirm").at(0).body,
                ::testing::MatchesRegex(R"(\{"code":"[0-9]{6}","verification_id":"[-0-9a-f]+"\})"));
}

TEST_F(Downloads, CollisionsAndPlantedLinksAreNeverReplaced) {
    std::ofstream(downloads() / "ventas.sql") << "mío";
    // The link has the name the program would try second, and the file it points to is written
    // just below. Opening that name without refusing links would write the backup over "intacto"
    // outside the folder.
    fs::create_symlink(home() / "victim", downloads() / "ventas (1).sql");
    std::ofstream(home() / "victim") << "intacto";
    const Json answer = download();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // Both earlier names are taken, one by a file and one by a link, so the counter goes on to 2.
    EXPECT_EQ(answer["ok"], (downloads() / "ventas (2).sql").string());
    EXPECT_EQ(read(downloads() / "ventas.sql"), "mío");
    EXPECT_EQ(read(home() / "victim"), "intacto");
    EXPECT_TRUE(fs::is_symlink(downloads() / "ventas (1).sql"));
    EXPECT_EQ(read(downloads() / "ventas (2).sql"), "hola mundo!");
}

TEST_F(Downloads, FailuresLeaveNoFile) {
    // Backup 8 announces 4 MiB and breaks off after 1 MiB. Backup 9 arrives so slowly that the 2
    // second cap ends it midway. Backup 10 is a plain 1000 bytes, and its cases put a fault on the
    // transfer instead.
    seed_backup({{"id", 8}, {"size_bytes", 4 << 20}, {"cut_after", 1 << 20}});
    seed_backup({{"id", 9}, {"size_bytes", 1 << 20}, {"drip_ms", 200}});
    seed_backup({{"id", 10}, {"size_bytes", 1000}});
    struct Case {
        const char* what;
        std::string backup;
        Json fault;  // on the transfer
        Outcome outcome;
    } cases[] = {
        {"cut mid-body", "8", nullptr, fails_with_prefix("Error leyendo archivo: ")},
        {"time-out mid-body", "9", nullptr, fails_with_prefix("Error leyendo archivo: ")},
        {"no reply", "10", {{"reset", true}}, fails_with_prefix("Error de red al descargar: ")},
        {"no reply in time",
         "10",
         {{"delay_ms", 3000}},
         fails_with_prefix("Error de red al descargar: ")},
        {"redirect", "10", {{"redirect", true}}, fails("Error al descargar (302)")},
        {"500 not JSON",
         "10",
         {{"status", 500}, {"body", "<html>"}},
         fails("Error al descargar (500)")},
        {"403 message",
         "10",
         {{"status", 403}, {"json", {{"message", "Token usado"}}}},
         fails("Token usado")},
        // A refusal is told by its status however long its body.
        {"503 of 2 MB",
         "10",
         {{"status", 503}, {"huge_bytes", 2000000}},
         fails("Error al descargar (503)")},
        {"503 of 2 MB without a length",
         "10",
         {{"status", 503}, {"huge_bytes", 2000000}, {"chunked", true}},
         fails("Error al descargar (503)")},
    };
    // There is no reseed between the cases, because it would drop the three backups added above.
    for (Case& c : cases) {
        if (!c.fault.is_null()) {
            // Matches the transfer alone: the request and the confirmation are POSTs to longer
            // paths and still succeed. With one use only, the fault is gone when the next case
            // sets its own.
            c.fault["route"] = "GET /api/v2/backups/" + c.backup + "/download";
            c.fault["times"] = 1;
            fake_.fault(c.fault);
        }
        expect_outcome(download(c.backup), c.outcome, c.what);
        // Checked inside the loop, so a leftover file is blamed on the case that made it.
        EXPECT_TRUE(downloaded_files().empty()) << c.what;
    }
}

TEST_F(Downloads, ConfirmationScriptedReplies) {
    // A token that is a number is treated like a missing one. A redirect and an unreadable body
    // both end in the wrong-code text, while a JSON error text from the service is passed on
    // whatever the status.
    std::vector<Scripted> cases = {
        {"400 not JSON",
         {{"status", 400}, {"body", "nope"}},
         fails("Código incorrecto o expirado")},
        {"numeric token",
         {{"json", {{"data", {{"download_token", 5}}}}}},
         fails("No se recibió token de descarga")},
        {"no data", {{"json", {{"ok", true}}}}, fails("No se recibió token de descarga")},
        {"wrong code",
         {{"status", 400}, {"json", {{"message", "Código incorrecto"}}}},
         fails("Código incorrecto")},
        {"slow", {{"delay_ms", 3000}}, fails_with_prefix("Error de red al verificar: ")},
        {"redirect", {{"redirect", true}}, fails("Código incorrecto o expirado")},
        {"500 JSON error", {{"status", 500}, {"json", {{"error", "Caído"}}}}, fails("Caído")},
    };
    // download() makes the real request first, so a fresh code and id exist in each case and only
    // the confirmation is faulted. Without a token no transfer starts, hence the empty folder
    // below.
    run_cases("POST /api/v2/backups/7/download/confirm", cases, [&] { return download(); });
    EXPECT_TRUE(downloaded_files().empty());
}

// The name comes with the transfer, after the one-time token was spent: a
// name the file system refuses keeps the file under the default name.
TEST_F(Downloads, ANameTheFileSystemCannotTakeGivesTheDefaultName) {
    // The offered name is 304 bytes long, 300 letters and ".sql", above the 255 bytes that common
    // Linux file systems allow for one name.
    seed_backup(
        {{"id", 13},
         {"content", "aG9sYSBtdW5kbyE="},
         {"content_disposition", "attachment; filename=\"" + std::string(300, 'a') + ".sql\""}});
    const Json answer = download("13");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // The default name is built from the backup's id. The extension is .zip even though the
    // offered name ended in .sql.
    EXPECT_EQ(answer["ok"], (downloads() / "tessarond-backup-13.zip").string());
    EXPECT_EQ(read(downloads() / "tessarond-backup-13.zip"), "hola mundo!");
    EXPECT_EQ(downloaded_files(), std::vector<std::string>{"tessarond-backup-13.zip"});
}

TEST_F(Downloads, AFullDiskLeavesNoFile) {
    // Needs the right to mount. The 256 KiB file system takes the place of the Downloads folder,
    // so the 1 MiB backup below fills it partway through.
    ASSERT_EQ(::mount("tmpfs", downloads().c_str(), "tmpfs", 0, "size=256k"), 0)
        << std::strerror(errno);
    // Unmounts on every way out of the test, including a failed assertion. As a local object it
    // goes before the fixture's home folder, which could not be removed while something is mounted
    // in it.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{downloads()};
    seed_backup({{"id", 11}, {"size_bytes", 1 << 20}});
    const Json answer = download("11");
    // The system's own text for a full disk follows the prefix, so the user learns the cause.
    EXPECT_EQ(error_of(answer), "No se pudo guardar el archivo: No space left on device");
    EXPECT_TRUE(downloaded_files().empty());
}

TEST_F(Downloads, AConfiguredButMissingDownloadsFolderGivesTheProfileFolder) {
    // Downloads configured but missing: the profile folder takes the file.
    fs::remove(downloads());
    // user-dirs.dirs still names the removed folder, and the file goes to the home folder itself.
    Json answer = download();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"], (home() / "ventas.sql").string());
}

// Behind a proxy, a tunnel the proxy refuses is a network failure of the
// transfer, not the service's answer.
TEST_F(Downloads, AProxyThatRefusesTheTunnelIsANetworkError) {
    // Declared before the program that uses it, so that program ends first and closes its
    // connections. The tunnels then finish at once and the proxy's destructor need not wait for
    // their idle limit.
    ConnectProxy proxy;
    auto proxied_env = env();
    proxied_env["https_proxy"] = proxy.address();
    // Both spellings are emptied, since an exemption for loopback taken from the surrounding
    // environment would let the requests bypass the proxy.
    proxied_env["no_proxy"] = "";
    proxied_env["NO_PROXY"] = "";
    InvokeProcess proxied(proxied_env);
    // Its start-up requests have gone through the proxy.
    ASSERT_EQ(fake_.wait_for_heartbeats(2).size(), 2u);
    // The counts are two because the fixture's own process has already sent one of each. Without
    // this wait, a late start-up request could use one of the two tunnels allowed next, and the
    // confirmation would be refused instead of the transfer.
    ASSERT_TRUE(fake_.wait_for("/api/app/sql/update/latest", 2));
    // The request and the confirmation pass; the transfer's tunnel is refused.
    proxy.allow(2);
    const Json challenge =
        proxied.call("tessarond_download_request", {{"backupId", "7"}, {"token", kToken}});
    ASSERT_TRUE(challenge.contains("ok")) << challenge.dump();
    const Json answer = proxied.call("tessarond_download_confirm",
                                     {{"backupId", "7"},
                                      {"token", kToken},
                                      {"verificationId", challenge["ok"]["verification_id"]},
                                      {"code", fake_.mailbox(kEmail).back()}});
    EXPECT_THAT(error_of(answer), StartsWith("Error de red al descargar: ")) << answer.dump();
    // Exactly one refusal: the request and the confirmation got through, and the transfer was not
    // tried a second time.
    EXPECT_EQ(proxy.refused(), 1);
    EXPECT_TRUE(downloaded_files().empty());
}

// A transfer of several GiB goes to the disk as it comes: the program's
// memory stays small and the file holds exactly the bytes the fake sent.
TEST_F(Downloads, AMultiGigabyteBackupStreamsToDisk) {
    // That is 2684366905 bytes, above 2147483647, so a signed 32-bit count anywhere along the way
    // would overflow. The odd remainder makes the last piece a partial one. The shift is done in
    // 64 bits because it would not fit an int.
    const std::uint64_t size = (std::uint64_t{5} << 29) + 12345;  // 2.5 GiB and a bit
    seed_backup({{"id", 12}, {"size_bytes", size}});
    auto capped = env();
    capped["TESSAROND_TEST_TIMEOUT_CAP_MS"] = "0";
    // A process of its own, started without the time-out cap, so the peak memory read below stems
    // from its start-up and this transfer and from no other test step.
    InvokeProcess big(capped);
    const Json challenge =
        big.call("tessarond_download_request", {{"backupId", "12"}, {"token", kToken}});
    const Json answer = big.call("tessarond_download_confirm",
                                 {{"backupId", "12"},
                                  {"token", kToken},
                                  {"verificationId", challenge["ok"]["verification_id"]},
                                  {"code", fake_.mailbox(kEmail).back()}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // Read while the process is still running, as the entry disappears with it. VmHWM is the
    // highest resident memory so far, so a buffer already freed still counts.
    std::ifstream status("/proc/" + std::to_string(big.pid()) + "/status");
    std::uint64_t peak_kib = 0;
    for (std::string line; std::getline(status, line);) {
        // The label is six characters long; stoull() skips the blanks after it and stops at the
        // unit.
        if (line.starts_with("VmHWM:")) peak_kib = std::stoull(line.substr(6));
    }
    // Guards the limit below: if the line were not found, the peak would stay 0 and pass it
    // without proving anything.
    EXPECT_GT(peak_kib, 0u);
    // A fifth of the file, with room for the sanitizers' own memory.
    EXPECT_LT(peak_kib, 512u * 1024);
    const fs::path saved = answer["ok"].get<std::string>();
    EXPECT_EQ(fs::file_size(saved), size);
    const Json served = fake_.state()["downloads"];
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0]["bytes"], size);
    // An outside tool hashes the file, so the test itself never loads gigabytes. The digest is 64
    // hex digits; the 65th byte of the buffer stays zero and ends the string.
    FILE* pipe = ::popen(("sha256sum '" + saved.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char sha[65] = {0};
    EXPECT_EQ(std::fread(sha, 1, 64, pipe), 64u);
    ::pclose(pipe);
    EXPECT_EQ(std::string(sha), served[0]["sha256"].get<std::string>());
}

// A program stopped by a signal while a backup streams into Downloads
// leaves nothing there: where the file system has unnamed files, as the
// file has no name yet; where it has none, as a stop signal removes the
// named part file first (SIGKILL, which cannot be caught, only in the first).
TEST_F(Downloads, AStoppedDownloadLeavesNothing) {
    // 8 MiB sent in slow pieces, so the transfer is still under way when the signal comes.
    seed_backup({{"id", 14}, {"size_bytes", 8 << 20}, {"drip_ms", 200}});
    for (const test_support::StopCase& c : test_support::kStopCases) {
        SCOPED_TRACE(c.describe());
        auto uncapped = env();
        uncapped["TESSAROND_TEST_TIMEOUT_CAP_MS"] = "0";
        c.apply(uncapped);
        // Hides the fixture's app() inside the loop. Each case needs a new process with its own
        // environment, because the signal ends it.
        InvokeProcess app(uncapped);
        const Json challenge =
            app.call("tessarond_download_request", {{"backupId", "14"}, {"token", kToken}});
        ASSERT_TRUE(challenge.contains("ok")) << challenge.dump();
        // The call blocks until the process answers or dies, so it runs on another thread while
        // this one watches and kills. The future is declared after the process and so destroyed
        // first; its destructor waits for that thread, which still uses the process.
        auto answer = std::async(std::launch::async, [&] {
            return app.call("tessarond_download_confirm",
                            {{"backupId", "14"},
                             {"token", kToken},
                             {"verificationId", challenge["ok"]["verification_id"]},
                             {"code", fake_.mailbox(kEmail).back()}});
        });
        // Killed once the first bytes are in its file.
        bool receiving = false;
        // Up to 400 tries of 25 ms, about 10 seconds. The process's open files are examined
        // instead of the folder, because an unnamed file has no entry there. A size above 0 shows
        // that bytes were written, not merely that the file was opened.
        for (int i = 0; i < 400 && !receiving; ++i) {
            for (const auto& file : test_support::open_files_in(app.pid(), downloads().string()))
                receiving = receiving || file.size > 0;
            if (!receiving) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(receiving);
        // Proves which way the file is being written before the signal is sent: nothing in the
        // folder for an unnamed file, one part file for a named one. Otherwise the final check
        // could pass without testing the intended case.
        EXPECT_EQ(downloaded_files().size(), c.unnamed_files ? 0u : 1u);
        ASSERT_EQ(::kill(app.pid(), c.signal), 0);
        EXPECT_THROW(answer.get(), std::runtime_error);
        // 128 plus the signal number is the usual way to report such an end, for example 137 for
        // SIGKILL, which is 9.
        EXPECT_EQ(app.finish(), 128 + c.signal);
        EXPECT_TRUE(downloaded_files().empty()) << ::testing::PrintToString(downloaded_files());
    }
}

class OpenFolder : public Downloads {
protected:
    // Puts a script named xdg-open first in the PATH of a second process, so no real file manager
    // starts. The script appends each argument on its own line to `opened`. The second process is
    // needed because PATH is fixed at the start and the fixture's process is already running.
    void SetUp() override {
        ServiceData::SetUp();
        fs::create_directories(bin());
        std::ofstream(bin() / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home() / "opened").string() << "'\n";
        // Without the execute permission the search through PATH would pass over the script.
        fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
        auto with_path = env();
        with_path["PATH"] = bin().string() + ":/usr/bin:/bin";
        opener_.emplace(with_path);
    }
    fs::path bin() const { return home() / "bin"; }

    // Waits up to 5 seconds, 200 tries of 25 ms, and returns an empty string when nothing was
    // opened, which fails the comparison in the caller.
    std::string opened() {
        // The opener runs on its own; its line shows up once it ran.
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(home() / "opened");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    std::optional<InvokeProcess> opener_;
};

// Without user-dirs.dirs, ~/Downloads is the Downloads folder when it
// exists: the backup goes there (as the page's own files do) and that
// folder opens.
TEST_F(OpenFolder, WithoutUserDirsTheHomesDownloadsFolderServes) {
    // Both processes are already running when the file goes, so this also shows that the folder is
    // looked up at the time of the call. Descargas still exists but is no longer chosen.
    fs::remove(home() / "config/user-dirs.dirs");
    fs::create_directory(home() / "Downloads");
    const Json answer = download();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"], (home() / "Downloads/ventas.sql").string());
    EXPECT_EQ(opener_->call("tessarond_open_folder", {{"filePath", answer["ok"]}}),
              (Json{{"ok", nullptr}}));
    // The opener gets the folder, not the file. The expected path is made canonical because the
    // temporary home may itself be reached through a link.
    EXPECT_EQ(opened(), fs::canonical(home() / "Downloads").string() + "\n");
}

TEST_F(OpenFolder, OnlyCanonicalFoldersUnderTheAllowedRoots) {
    fs::create_directories(home() / "elsewhere");
    // The link lies inside the allowed folder but leads outside it, so a check of the path's text
    // alone would accept it.
    fs::create_directory_symlink(home() / "elsewhere", downloads() / "link-out");
    // An empty path and "/" get a message of their own; the rest are refused for where they lead.
    // The "missing/../../elsewhere" path begins inside Descargas and ends in home/elsewhere, and
    // Descargas2 shares the allowed folder's first letters but is another folder.
    struct Case {
        std::string path;
        const char* error;  // nullptr: opens
    } cases[] = {
        {"", "Ruta de archivo no válida"},
        {"/", "Ruta de archivo no válida"},
        {"x.sql", "Ruta no permitida"},
        {"/etc/passwd", "Ruta no permitida"},
        {(downloads() / "../../../etc/x").string(), "Ruta no permitida"},
        {(downloads() / "missing/../../elsewhere/x").string(), "Ruta no permitida"},
        {(downloads() / "link-out/x.sql").string(), "Ruta no permitida"},
        {(home() / "Descargas2/x.sql").string(), "Ruta no permitida"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(opener_->call("tessarond_open_folder", {{"filePath", c.path}})), c.error)
            << c.path;
    }
    // Must come before the successful call, which creates this file.
    EXPECT_FALSE(fs::exists(home() / "opened"));
    // Neither "sub" nor ventas.sql exists here. The path still leads back to Descargas once its
    // dots are resolved, and it is that folder that opens.
    EXPECT_EQ(opener_->call("tessarond_open_folder",
                            {{"filePath", (downloads() / "sub/../ventas.sql").string()}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(opened(), fs::canonical(downloads()).string() + "\n");
}

}  // namespace
