// The backup-account wizard on the test MariaDB through tessarond-invoke,
// and the whole road of a backup account: created by the wizard, registered
// with the fake service, listed with the quota, backed up in an emergency,
// downloaded by mailbox code and its folder opened, seen in the activity.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "fake_service/fake_service.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "users/account_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;
using ::testing::Contains;
using ::testing::Not;
using users_test::logs_in;
using users_test::ScratchAccount;

// Runs the backup-account commands through an invoked process against a test database server and
// checks the exact JSON answers and messages. Most tests share the fixture's process and input
// builders; the last starts its own process, pointed at a fake service and a prepared home
// directory. One thread running through the tests is a connection entry under the id below: a
// failed account creation leaves it in the active connections, and the next connect attempt clears
// it. The last test is a chain in which each step uses the ids, mailed codes or paths returned by
// earlier ones, so its order matters.
constexpr const char* kSetupId = "__tessarond_db_setup__";

class Wizard : public ::testing::Test {
protected:
    // Without a server the fatal failure here makes gtest skip the test body, so no test runs
    // against empty settings.
    void SetUp() override {
        server_ = mysql_test::server();
        if (server_.host.empty()) GTEST_FAIL() << "no test server";
    }

    Json admin_input(const std::string& password) const {
        return {{"host", server_.host},
                {"port", server_.port},
                {"admin_user", server_.user},
                {"admin_password", password}};
    }

    // Overlays the account fields on the admin login. Left out, the host is still sent, as an
    // explicit JSON null, which is a different input from a missing key.
    Json create_input(const std::string& database, const std::string& user,
                      const std::string& password, Json host = nullptr) const {
        Json input = admin_input(server_.password);
        input["database"] = database;
        input["backup_user"] = user;
        input["backup_password"] = password;
        input["backup_host"] = host;
        return input;
    }

    // Searches the whole answer as text instead of walking its structure, so the id counts
    // wherever it appears. An error answer without the id also reads as closed.
    bool setup_entry_open() {
        const Json active = app_.call("active_connections");
        return active.dump().find(kSetupId) != std::string::npos;
    }

    mysql_test::ServerSettings server_;
    // Must stay declared before app_, whose initializer reads it. Members are destroyed in reverse
    // order, so the process object also goes before the directory it uses.
    TempDir home_;
    InvokeProcess app_{test_support::home_env(home_)};
};

TEST_F(Wizard, ConnectListsTheDatabasesButTheSystemSchemas) {
    mysql_test::ScratchDatabase shop("tsqw_shop");
    // Differs from the system schema sys only in letter case. A filter that ignored case would
    // hide this user database and fail the expectation for Sys below.
    mysql_test::ScratchDatabase capital("Sys");
    const Json answer =
        app_.call("tessarond_connect_server", {{"input", admin_input(server_.password)}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const auto names = answer["ok"]["databases"].get<std::vector<std::string>>();
    EXPECT_THAT(names, Contains("tsqw_shop"));
    EXPECT_THAT(names, Contains("Sys"));
    for (const char* hidden : {"information_schema", "mysql", "performance_schema", "sys"}) {
        EXPECT_THAT(names, Not(Contains(hidden)));
    }
    EXPECT_FALSE(setup_entry_open());

    // A wrong password: the client library's text, and the earlier entry of
    // a failed step is gone too.
    ScratchAccount never("tsqw_x");
    // The names are filled in and the password has nine characters, so the input gets past the
    // field checks. The 300-character host then makes the creation itself fail, as the expected
    // prefix shows.
    const std::string created = error_of(app_.call(
        "tessarond_create_backup_user",
        {{"input", create_input("tsqw_shop", "tsqw_x", "password1", std::string(300, 'h'))}}));
    EXPECT_THAT(created, ::testing::StartsWith("No se pudo crear el usuario: "));
    // Precondition for the next step: the entry has to be open here, or finding it closed after
    // the refused login would prove nothing.
    EXPECT_TRUE(setup_entry_open());
    const std::string refused =
        error_of(app_.call("tessarond_connect_server", {{"input", admin_input("wrong-pw")}}));
    EXPECT_THAT(refused, ::testing::HasSubstr("Access denied"));
    EXPECT_FALSE(setup_entry_open());

    // Neither a number nor a string can be read as the input object, so the error comes from
    // decoding the arguments and names the expected struct.
    EXPECT_THAT(error_of(app_.call("tessarond_connect_server", {{"input", 5}})),
                ::testing::HasSubstr("struct ServerAdminInput"));
    EXPECT_THAT(error_of(app_.call("tessarond_create_backup_user", {{"input", "x"}})),
                ::testing::HasSubstr("struct CreateBackupUserInput"));
}

TEST_F(Wizard, ChecksComeBeforeAnyConnection) {
    // The server named cannot be reached: only the checks can answer.
    Json unreachable = create_input(" ", "", "short");
    unreachable["port"] = 1;
    // Each row is also wrong in the fields checked later, which pins the order: database, then
    // user, then password. The first row breaks all three and must report only the database; the
    // last has valid names and a password one character short of eight. The tab and spaces show
    // that blank counts as empty.
    struct Case {
        const char* database;
        const char* user;
        const char* password;
        const char* error;
    } cases[] = {
        {" \t", "", "short", "Selecciona la base de datos a respaldar."},
        {"shop", " ", "short", "El nombre del usuario de backup es obligatorio."},
        {"shop", "bk", "1234567", "La contraseña de backup debe tener al menos 8 caracteres."},
    };
    for (const Case& c : cases) {
        // Replaces all three placeholder values on each pass; only the server address and admin
        // login carry over from the setup above.
        unreachable["database"] = c.database;
        unreachable["backup_user"] = c.user;
        unreachable["backup_password"] = c.password;
        EXPECT_EQ(error_of(app_.call("tessarond_create_backup_user", {{"input", unreachable}})),
                  c.error);
    }
    // Eight characters, accented ones counted once each, pass the checks.
    unreachable["backup_password"] = "contraseñá";
    // The call still fails, since the port is unreachable. Only the password message is ruled out,
    // because the connection error's text depends on the system.
    EXPECT_THAT(error_of(app_.call("tessarond_create_backup_user", {{"input", unreachable}})),
                Not(::testing::StartsWith("La contraseña")));
}

TEST_F(Wizard, TheAccountReadsItsDatabaseAloneAndARerunSetsTheNewPassword) {
    mysql_test::ScratchDatabase shop("tsqw_shop_db");
    // In a GRANT, an unescaped underscore in a database name matches any single character, so a
    // grant on tsqw_shop_db would also cover this X variant. The second database exists to catch
    // that.
    mysql_test::ScratchDatabase lookalike("tsqw_shopXdb");
    ScratchAccount account("tsqw_bk");
    Json answer =
        app_.call("tessarond_create_backup_user",
                  {{"input", create_input(" tsqw_shop_db ", " tsqw_bk ", "first'\\pw ", " ")}});
    // Compares the whole answer: the padded database and user names were trimmed, the blank host
    // became %, and the password kept its quote, backslash and trailing space. Trimming the
    // password would break the login that follows.
    EXPECT_EQ(answer, (Json{{"ok",
                             {{"backup_user", "tsqw_bk"},
                              {"backup_password", "first'\\pw "},
                              {"backup_host", "%"},
                              {"created", true}}}}));
    EXPECT_FALSE(setup_entry_open());
    EXPECT_TRUE(logs_in("tsqw_bk", "first'\\pw "));
    // The grant names the database alone: "_" is no wildcard there.
    auto reads = [](const std::string& database, const std::string& password) {
        auto target = mysql_test::target(database, "tsqw_bk", password);
        // True only if the account can connect with that database selected and the server then
        // answers a ping, so a refused connection and a dead one both read as false.
        return target && mysql_driver::mysql_ping(*target).has_value();
    };
    EXPECT_TRUE(reads("tsqw_shop_db", "first'\\pw "));
    EXPECT_FALSE(reads("tsqw_shopXdb", "first'\\pw "));

    // The answer tells the rerun apart: the account was there, and only its
    // password changed.
    answer = app_.call("tessarond_create_backup_user",
                       {{"input", create_input("tsqw_shop_db", "tsqw_bk", "second-pw")}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["created"], false);
    EXPECT_TRUE(logs_in("tsqw_bk", "second-pw"));
    // The old password has to stop working, which shows that the rerun replaced it and did not
    // merely accept the new one.
    EXPECT_FALSE(logs_in("tsqw_bk", "first'\\pw "));
}

TEST_F(Wizard, SuggestionsAnswerAtOnce) {
    const Json answer = app_.call("tessarond_suggest_backup_credentials");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_TRUE(answer["ok"]["backup_user"].get<std::string>().starts_with("tessarond_"));
    EXPECT_EQ(answer["ok"]["backup_password"].get<std::string>().size(), 20u);
    EXPECT_EQ(answer["ok"]["backup_host"], "%");
}

// The road of one backup account, from the wizard to the downloaded file.
TEST_F(Wizard, FromTheWizardToADownloadedBackup) {
    const std::string email = "ana@example.com";
    fake_service::FakeService fake;
    fake.seed({{"users", {fake_service::user("u1", email, "pw-de-Ana", "Ana")}},
               {"quota", {{"max_databases", 2}}}});
    fs::create_directories(home_ / "Descargas");
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / "config");
    // $HOME is written literally and left for the reader of the file to expand, so it depends on
    // the HOME value set below. The saved path checked later relies on this entry.
    std::ofstream(home_ / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    std::ofstream(home_ / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home_ / "opened") << "'\n";
    fs::permissions(home_ / "bin/xdg-open", fs::perms::owner_all);
    auto env = test_support::home_env(home_);
    // The service's settings override the home defaults, and the assignments after the loop
    // override both, so keep this order.
    for (auto& [key, value] : fake.env()) env[key] = value;
    env["HOME"] = home_.path();
    env["TMPDIR"] = home_ / "tmp";
    env["COMPUTERNAME"] = "PC-de-Ana";
    // The test's bin comes first so that its xdg-open shadows an installed one; the system
    // directories remain for the shell.
    env["PATH"] = (home_ / "bin") + ":/usr/bin:/bin";
    // Start this only once env is complete, since the process receives its environment here. The
    // fixture's app_ knows nothing of the fake service.
    InvokeProcess app(env);

    // Signed in by the mailed code.
    const Json start =
        app.call("tessarond_desktop_initiate", {{"email", email}, {"password", "pw-de-Ana"}});
    ASSERT_TRUE(start.contains("ok")) << start.dump();
    // Pairs the id returned by the first step with the newest mail in the box.
    const Json confirmed =
        app.call("tessarond_desktop_confirm", {{"verificationId", start["ok"]["verification_id"]},
                                               {"code", fake.mailbox(email).back()},
                                               {"email", email},
                                               {"password", "pw-de-Ana"},
                                               {"userId", ""},
                                               {"userEmail", ""},
                                               {"userName", ""},
                                               {"discordLinked", false}});
    ASSERT_TRUE(confirmed.contains("ok")) << confirmed.dump();

    // The wizard makes the account; the service registers it.
    mysql_test::ScratchDatabase shop("tsqw_road_db");
    ScratchAccount account("tsqw_road");
    // Leaves backup_host out altogether, where create_input would send null; the wizard has to
    // accept that too.
    const Json credentials =
        app.call("tessarond_create_backup_user", {{"input",
                                                   {{"host", server_.host},
                                                    {"port", server_.port},
                                                    {"admin_user", server_.user},
                                                    {"admin_password", server_.password},
                                                    {"database", "tsqw_road_db"},
                                                    {"backup_user", "tsqw_road"},
                                                    {"backup_password", "road-pass-1"}}}});
    ASSERT_TRUE(credentials.contains("ok")) << credentials.dump();
    EXPECT_TRUE(logs_in("tsqw_road", "road-pass-1"));
    EXPECT_EQ(app.call("tessarond_save_database", {{"payload",
                                                    {{"name", "Tienda"},
                                                     {"db_type", "mysql"},
                                                     {"db_host", server_.host},
                                                     {"db_port", server_.port},
                                                     {"db_user", "tsqw_road"},
                                                     {"db_password", "road-pass-1"},
                                                     {"db_name", "tsqw_road_db"},
                                                     {"backup_schedule", "03:00"}}}}),
              (Json{{"ok", "Base de datos registrada"}}));

    const Json data = app.call("tessarond_load_data");
    ASSERT_TRUE(data.contains("ok")) << data.dump();
    ASSERT_EQ(data["ok"]["databases"].size(), 1u);
    EXPECT_EQ(data["ok"]["databases"][0]["name"], "Tienda");
    // The single registration counts against the limit of two seeded at the start.
    EXPECT_EQ(data["ok"]["plan"]["current_count"], 1);
    EXPECT_EQ(data["ok"]["plan"]["max_databases"], 2);
    const std::string id = data["ok"]["databases"][0]["id"];

    EXPECT_TRUE(app.call("tessarond_emergency_backup", {{"databaseId", id}}).contains("ok"));
    // Same database, asked again at once, so the six-hour wait applies and the request is refused.
    EXPECT_EQ(error_of(app.call("tessarond_emergency_backup", {{"databaseId", id}})),
              "Ya solicitaste un backup de emergencia. Puedes solicitar otro backup de emergencia "
              "pasadas 6 horas desde el último.");

    // The service's backup of it, fetched with the mailed code.
    fake.seed({{"backups",
                {{{"owner", email},
                  {"id", 31},
                  {"database_name", "tsqw_road_db"},
                  {"content", "LS0gZHVtcAo="},  // "-- dump\n"
                  {"content_disposition", "attachment; filename=\"tienda.sql\""}}}}});
    // The commands take the backup id as the string "31", while the seeded record and the later
    // activity item hold the number 31.
    const Json challenge = app.call("tessarond_download_request", {{"backupId", "31"}});
    ASSERT_TRUE(challenge.contains("ok")) << challenge.dump();
    // The mailbox still holds the sign-in code, so the last mail has to be read after the download
    // request has sent its own.
    const Json saved = app.call("tessarond_download_confirm",
                                {{"backupId", "31"},
                                 {"verificationId", challenge["ok"]["verification_id"]},
                                 {"code", fake.mailbox(email).back()}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // The name comes from the seeded content disposition, the folder from the user-dirs entry.
    EXPECT_EQ(saved["ok"], home_ / "Descargas/tienda.sql");
    std::ifstream in(saved["ok"].get<std::string>());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "-- dump\n");
    EXPECT_EQ(app.call("tessarond_open_folder", {{"filePath", saved["ok"]}}),
              (Json{{"ok", nullptr}}));
    std::string opened;
    // The opener may still be running when the command returns, so its log is polled for up to 200
    // times 25 ms, five seconds in all, stopping at the first text found.
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        std::ifstream log(home_ / "opened");
        opened.assign(std::istreambuf_iterator<char>(log), {});
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The command was given the file's path, yet the opener must receive its folder. Matching one
    // whole line also shows a single argument and a single launch. The canonical form allows for a
    // temporary directory reached through a symbolic link.
    EXPECT_EQ(opened, fs::canonical(home_ / "Descargas").string() + "\n");

    const Json activity = app.call("tessarond_get_activity", {{"page", 1}, {"limit", 15}});
    ASSERT_TRUE(activity.contains("ok")) << activity.dump();
    // Newest first: the download, then the sign-in. Creating the account, registering the database
    // and the emergency request add no items of their own.
    ASSERT_EQ(activity["ok"]["items"].size(), 2u);
    EXPECT_EQ(activity["ok"]["items"][0]["type"], "download");
    EXPECT_EQ(activity["ok"]["items"][0]["backup_id"], 31);
    EXPECT_EQ(activity["ok"]["items"][1]["type"], "login");

    EXPECT_EQ(app.call("tessarond_report_backup", {{"backupId", "31"}, {"reason", "incompleto"}}),
              (Json{{"ok", nullptr}}));
}

}  // namespace
