// The backup service's sign-in, session and update commands, driven through
// tessarond-invoke against a fake service started for each test: the device
// sign-in by code and by web approval with the account import, the session
// status, the token check and the update check, each with the service's
// scripted answers and failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/outcome.h"
#include "fake_service/fake_service.h"
#include "storage/storage.h"
#include "support/command_calls.h"
#include "support/files.h"
#include "support/invoke_process.h"

namespace {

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
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-de-Ana";
// Expected when the sign-in itself succeeded and the session is stored, but the import's login was
// answered with a refusal or a redirect. A login that cannot be reached gives a different message,
// with the network error after its prefix.
constexpr const char* kSignInFailed =
    "Verificación OK, pero no se pudo obtener las bases de datos. Intenta importar manualmente.";
// Faults are keyed by method and path together, while log_of takes the path alone. The poll and
// the confirm commands share the confirm route, so a fault set on kConfirm hits whichever of the
// two calls it next.
constexpr const char* kInitiate = "POST /api/auth/desktop/initiate";
constexpr const char* kConfirm = "POST /api/auth/desktop/confirm";
constexpr const char* kMe = "GET /api/v2/me";

// The four databases cover different import paths. The slash in "db/2" must be percent-encoded in
// the details path. The numeric id 44 is left out of the expected candidates. The last one has its
// port as the string "+5432", which must come out as 5432, and null names, which must give the
// default name and a null database.
Json account() {
    Json ana = fake_service::user("u1", kEmail, kPassword, "Ana");
    ana["avatar"] = "https://img.example/ana.png";
    return {
        {"users", {ana}},
        {"databases",
         {
             {{"owner", kEmail},
              {"id", "db1"},
              {"name", "Ventas"},
              {"type", "mysql"},
              {"host", "10.0.0.5"},
              {"port", 3306},
              {"user", "backup"},
              {"password", "s3cret"},
              {"dbName", "ventas"}},
             {{"owner", kEmail},
              {"id", "db/2"},
              {"name", "Stock"},
              {"type", "mysql"},
              {"host", "10.0.0.6"},
              {"port", 3307},
              {"user", "backup"},
              {"password", "x"},
              {"dbName", "stock"}},
             {{"owner", kEmail}, {"id", 44}, {"name", "Numérica"}, {"host", "h"}, {"user", "u"}},
             {{"owner", kEmail},
              {"id", "db3"},
              {"type", "postgresql"},
              {"host", "pg.example"},
              {"port", "+5432"},
              {"user", "ro"},
              {"password", ""},
              {"details", {{"name", nullptr}, {"dbName", nullptr}}}},
         }},
    };
}

// An absent database becomes JSON null, which is not the same as an empty string: the import keeps
// an empty dbName as "" and answers null only when the service gave none. Pass std::nullopt for
// the second case, not "".
Json candidate(const char* id, const char* name, const char* type, const char* host, int port,
               const char* user, const char* password, std::optional<std::string> database) {
    return {{"id", id},
            {"name", name},
            {"db_type", type},
            {"host", host},
            {"port", port},
            {"user", user},
            {"password", password},
            {"database", database ? Json(*database) : Json(nullptr)}};
}

// The candidates stand in the order in which account() lists the databases, and the comparisons
// depend on that order. The entry with the numeric id has no counterpart here, so four seeded
// databases give three candidates.
Json all_candidates() {
    return Json::array({
        candidate("db1", "Ventas", "mysql", "10.0.0.5", 3306, "backup", "s3cret", "ventas"),
        candidate("db/2", "Stock", "mysql", "10.0.0.6", 3307, "backup", "x", "stock"),
        candidate("db3", "Base de datos Tessarond", "postgresql", "pg.example", 5432, "ro", "",
                  std::nullopt),
    });
}

// The profile the fake's sign-in answers give.
storage::CachedProfile ana_profile() {
    // The avatar comes from the seeded user and is not among the fields that confirm() sends, so a
    // stored profile equal to this one was built from the service's answers and not from the
    // page's arguments.
    return {"u1", kEmail, "Ana", "https://img.example/ana.png", std::nullopt, false};
}

// GoogleTest builds a new fixture for each test, so each has its own fake service, home folder and
// program process. Within a test they are shared by all the cases of a table, which is why the
// loops reset the fake and, where it matters, the session file themselves.
class TessarondCommands : public ::testing::Test {
protected:
    // The account is seeded before the program starts. The two variables are set in the test
    // process itself, because the cases call storage::load_session and storage::save_session
    // directly and these must reach the same files as the program started with env().
    void SetUp() override {
        fake_.seed(account());
        // The session files of the cases are written here, as the program
        // would, under the test's home.
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        // The start's heartbeat and update check land first, so that the
        // cases see only their own requests.
        app();
        // Waiting here also fixes the count: a later wait for two heartbeats means the one of the
        // start and one more from the sign-in. A fatal failure in SetUp keeps the test's body from
        // running.
        ASSERT_EQ(fake_.wait_for_heartbeats(1).size(), 1u);
        ASSERT_TRUE(fake_.wait_for("/api/app/sql/update/latest"));
    }
    // The variables belong to the whole process, so they would otherwise still point at this
    // test's home when the next test runs. GoogleTest calls this even after a fatal failure in the
    // body.
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    // Later entries win: the fake's variables replace those of the home, and the device name and
    // the cap come last. With the cap at 2000 ms, an answer delayed by 3000 ms is a time-out. The
    // map is returned by value, so a caller can change its copy before starting another process.
    std::map<std::string, std::string> env(bool capped = true) const {
        auto env = test_support::home_env(home_);
        for (auto& [key, value] : fake_.env()) env[key] = value;
        env["COMPUTERNAME"] = "PC-de-Ana";
        // The slow answers of the cases outlast this, not the fixed time-outs.
        if (capped) env["TESSAROND_TEST_TIMEOUT_CAP_MS"] = "2000";
        return env;
    }

    // The process starts on the first call, which SetUp makes, and then serves the whole test. Its
    // environment is fixed at that moment; a case that needs another one starts its own
    // InvokeProcess.
    InvokeProcess& app() {
        if (!app_) app_.emplace(env());
        return *app_;
    }

    std::string session_path() const { return home_ / "config/TessarondSQL/session.json"; }

    // The reset drops the faults, the request log and the seeded data of the previous case, so the
    // account has to be seeded again after it, never before. The session file and the running
    // program are not touched; cases that depend on the file delete it themselves.
    void reseed() const {
        fake_.reset();
        fake_.seed(account());
    }

    // An error answer is recorded as a failure without ending the test, and the caller then gets a
    // null Json in place of the start. Each call opens a new verification at the fake, whose id
    // the confirm and poll calls need.
    Json initiate() {
        Json answer =
            app().call("tessarond_desktop_initiate", {{"email", kEmail}, {"password", kPassword}});
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return answer.value("ok", Json());
    }

    // The page's user fields differ on purpose from the seeded user: if any of them reached the
    // stored profile, the comparison with ana_profile() would fail. The leading blank in the email
    // must be gone by the time the import logs in, which the sign-in test checks in the login's
    // body.
    Json confirm(const std::string& verification_id, const std::string& code) {
        return app().call("tessarond_desktop_confirm", {{"verificationId", verification_id},
                                                        {"code", code},
                                                        {"email", std::string(" ") + kEmail},
                                                        {"password", kPassword},
                                                        {"userId", "page-id"},
                                                        {"userEmail", "page@example.com"},
                                                        {"userName", "Página"},
                                                        {"discordLinked", true}});
    }

    // A confirmation that the fake answers as it is told, for the import's
    // cases.
    Json scripted_confirm(const Json& reply) {
        // With "times" at 1 the scripted reply serves just the confirmation on the next line. The
        // verification id was never issued by the fake, so without the fault this call could not
        // succeed.
        fake_.fault({{"route", kConfirm}, {"json", reply}, {"times", 1}});
        return confirm("v-scripted", "000000");
    }

    // The user has no avatar here, and the token is a fixed text so that the cases can compare it
    // with what load_session gives back.
    static Json signed_in_reply(const std::string& token = "tsr_scripted_token_0123456789") {
        return {{"ok", true},
                {"api_token", token},
                {"user", {{"id", "u1"}, {"email", kEmail}, {"name", "Ana"}}}};
    }

    // Expiry times are whole seconds since the epoch. A value this far ahead keeps a session valid
    // for longer than a test runs, even the one that waits for the real time-out.
    static std::uint64_t in_an_hour() {
        return static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    }

    fake_service::FakeService fake_;
    TempDir home_;
    // Members are destroyed in reverse order, so the program, declared last, goes before its home
    // folder and the service it talks to. Moving it up would leave it running for a moment without
    // them.
    std::optional<InvokeProcess> app_;
};

// Each row drives one initiate call. What the service says is passed on only when it is a JSON
// error text, even an empty one; status 429 has a fixed message that replaces the service's "x",
// and an error page in HTML gives the general one. Time-outs, resets and oversized answers count
// as network errors.
TEST_F(TessarondCommands, InitiateAnswersTheStartOrTheServicesRefusal) {
    // A valid user, so that in the "empty verification" row the blank id is the only reason for
    // the refusal.
    const Json user = {{"id", "u1"}, {"email", kEmail}};
    // The types matter more than the contents: a user id given as the number 1 is refused, while
    // the text "  " is accepted and returned untrimmed. A discord_linked of 1 is not a boolean and
    // reads as false. The size in the "huge" row is 16 * 1048576 + 1 = 16777217 bytes, one more
    // than 16 MiB.
    struct Case {
        const char* what;
        Json fault;  // on the initiate route; null: the fake's own answer
        const char* password;
        Outcome outcome;
    } cases[] = {
        {"signed in", nullptr, kPassword,
         answers({{"verification_id", "(any)"},
                  {"user_id", "u1"},
                  {"user_email", kEmail},
                  {"user_name", "Ana"},
                  {"user_avatar", "https://img.example/ana.png"},
                  {"discord_avatar", nullptr},
                  {"discord_linked", false}})},
        {"wrong password", nullptr, "nope", fails("Credenciales inválidas")},
        {"too many",
         {{"status", 429}, {"json", {{"error", "x"}}}},
         kPassword,
         fails("Demasiados intentos. Espera unos minutos antes de intentarlo de nuevo.")},
        {"no user",
         {{"json", {{"verification_id", "v"}}}},
         kPassword,
         fails("Respuesta inválida del servidor")},
        {"empty verification",
         {{"json", {{"verification_id", ""}, {"user", user}}}},
         kPassword,
         fails("Respuesta inválida del servidor")},
        {"numeric user id",
         {{"json", {{"verification_id", "v"}, {"user", {{"id", 1}}}}}},
         kPassword,
         fails("Respuesta inválida del servidor")},
        {"no name, blank id",
         {{"json", {{"verification_id", "v"}, {"user", {{"id", "  "}, {"discord_linked", 1}}}}}},
         kPassword,
         answers({{"verification_id", "v"},
                  {"user_id", "  "},
                  {"user_email", ""},
                  {"user_name", "Usuario"},
                  {"user_avatar", nullptr},
                  {"discord_avatar", nullptr},
                  {"discord_linked", false}})},
        {"not JSON",
         {{"status", 200}, {"body", "<html>hola</html>"}},
         kPassword,
         fails_with_prefix("Error parseando respuesta: error decoding response body: ")},
        {"error text",
         {{"status", 500}, {"json", {{"error", "Servicio caído"}}}},
         kPassword,
         fails("Servicio caído")},
        {"empty error text", {{"status", 400}, {"json", {{"error", ""}}}}, kPassword, fails("")},
        {"HTML error",
         {{"status", 502}, {"body", "<h1>Bad gateway</h1>"}},
         kPassword,
         fails("Error al iniciar sesión")},
        {"redirect", {{"redirect", true}}, kPassword, fails("Error al iniciar sesión")},
        {"slow", {{"delay_ms", 3000}}, kPassword, fails_with_prefix("Error de red: ")},
        {"reset", {{"reset", true}}, kPassword, fails_with_prefix("Error de red: ")},
        {"huge",
         {{"huge_bytes", (16 << 20) + 1}},
         kPassword,
         fails_with_prefix("Error de red: the answer of https://api.")},
    };
    for (Case& c : cases) {
        reseed();
        // A null fault leaves the fake to answer from its seeded account. The route is filled in
        // here, since all the rows of this table concern the same one.
        if (!c.fault.is_null()) {
            c.fault["route"] = kInitiate;
            fake_.fault(c.fault);
        }
        Json answer =
            app().call("tessarond_desktop_initiate", {{"email", kEmail}, {"password", c.password}});
        // The fake makes up the verification id, so the expected value is taken from the answer
        // and that one field matches whatever came. The check for "ok" comes first because
        // indexing a missing key would add it to the answer and blur a failure.
        if (c.outcome.ok && (*c.outcome.ok)["verification_id"] == "(any)" &&
            answer.contains("ok")) {
            (*c.outcome.ok)["verification_id"] = answer["ok"]["verification_id"];
        }
        expect_outcome(answer, c.outcome, c.what);
    }
    // Redirects are not followed: nothing reached the other name.
    for (const auto& logged : fake_.log()) {
        EXPECT_THAT(*logged.header("Host"), Not(HasSubstr(fake_service::kOtherName)));
    }
}

TEST_F(TessarondCommands, InitiateSendsTheDeviceAndTheTrimmedEmail) {
    // Only the email is trimmed, of blanks and tabs at both ends. The password keeps its
    // surrounding blanks, as they may be part of it, and the body compared below shows " pw "
    // unchanged.
    app().call("tessarond_desktop_initiate",
               {{"email", std::string(" \t") + kEmail + " "}, {"password", " pw "}});
    const auto log = fake_.log_of("/api/auth/desktop/initiate");
    ASSERT_EQ(log.size(), 1u);
    std::vector<std::string> names = log[0].header_names();
    // The whole list is compared, order included, so an added, missing or moved header fails here.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "X-Tessarond-Device",
                                        "X-Tessarond-Version", "Content-Length"}));
    EXPECT_EQ(log[0].header("User-Agent"), "Tessarond-SQL-Client/0.1.6");
    EXPECT_EQ(log[0].header("X-Tessarond-Device"), "PC-de-Ana");
    EXPECT_EQ(log[0].header("X-Tessarond-Version"), "0.1.6");
    // The body is compared as text and not as parsed JSON, which also fixes the order of the keys
    // and the absence of blanks between them.
    EXPECT_EQ(log[0].body, std::string(R"({"app_version":"0.1.6","email":")") + kEmail +
                               R"(","password":" pw ","pc_name":"PC-de-Ana"})");
}

// A device name with a control character other than tab cannot go into a
// header: the initiate sends nothing, and after a confirmed sign-in the
// import's client cannot be built (the session stays).
TEST_F(TessarondCommands, ADeviceNameThatIsNoHeaderValueSendsNothing) {
    // The name has to be in the environment when a process starts, so a second one is launched
    // with a changed copy. The local variable hides the fixture's app() for the rest of the test;
    // both processes share the same home and fake.
    auto bad_name = env();
    bad_name["COMPUTERNAME"] =
        "PC\x01"
        "-de-Ana";
    InvokeProcess app(bad_name);
    EXPECT_EQ(error_of(app.call("tessarond_desktop_initiate",
                                {{"email", kEmail}, {"password", kPassword}})),
              "Error de red: the X-Tessarond-Device header holds a control character");
    EXPECT_TRUE(fake_.log_of("/api/auth/desktop/initiate").empty());

    fake_.fault({{"route", kConfirm}, {"json", signed_in_reply()}, {"times", 1}});
    // This confirmation gets as far as storing the session, and fails only when the import's
    // client is built. The caller therefore sees an error although the user is signed in, as the
    // stored token at the end shows.
    EXPECT_EQ(error_of(app.call("tessarond_desktop_confirm", {{"verificationId", "v"},
                                                              {"code", "1"},
                                                              {"email", kEmail},
                                                              {"password", kPassword},
                                                              {"userId", ""},
                                                              {"userEmail", ""},
                                                              {"userName", ""},
                                                              {"discordLinked", false}})),
              "invalid header value in device name");
    EXPECT_TRUE(fake_.log_of("/api/auth/login").empty());
    EXPECT_EQ(storage::load_session()->api_token, "tsr_scripted_token_0123456789");
}

TEST_F(TessarondCommands, PollReadsTheBodyWhateverTheStatus) {
    // A real verification is needed for the first two polls, since the fake has to move it from
    // pending to approved. The table further down scripts the replies and can use any id.
    const Json start = initiate();
    const std::string verification = start["verification_id"];
    EXPECT_EQ(app().call("tessarond_desktop_poll", {{"verificationId", verification}}),
              Json({{"ok", "pending"}}));
    fake_.approve(verification);
    EXPECT_EQ(app().call("tessarond_desktop_poll", {{"verificationId", verification}}),
              Json({{"ok", "approved"}}));
    const auto log = fake_.log_of("/api/auth/desktop/confirm");
    ASSERT_EQ(log.size(), 2u);
    // A poll is a confirmation with an empty code, sent to the same route. Two polls have left two
    // entries in the log, and both carry the id of the verification.
    EXPECT_EQ(log[0].body, R"({"code":"","verification_id":")" + verification + "\"}");

    // The order of the checks is what these rows pin: a true ok beats pending, and pending beats
    // an error text. Only the boolean counts, so "true" as a string is a rejection. An error text
    // from the service comes back as a successful answer, as does "rejected" for an unreadable
    // body; the command itself fails only when no answer arrives.
    struct Case {
        Json fault;
        Outcome outcome;
    } cases[] = {
        {{{"json", {{"ok", true}, {"pending", true}}}}, answers("approved")},
        {{{"json", {{"ok", false}, {"pending", true}, {"error", "x"}}}}, answers("pending")},
        {{{"status", 500}, {"json", {{"error", "Verificación caducada"}}}},
         answers("Verificación caducada")},
        {{{"status", 200}, {"body", ""}}, answers("rejected")},
        {{{"status", 400}, {"body", "<html>"}}, answers("rejected")},
        {{{"json", {{"ok", "true"}, {"error", 4}}}}, answers("rejected")},
        {{{"reset", true}}, fails_with_prefix("Error de red: ")},
        {{{"delay_ms", 3000}}, fails_with_prefix("Error de red: ")},
    };
    for (Case& c : cases) {
        reseed();
        c.fault["route"] = kConfirm;
        fake_.fault(c.fault);
        expect_outcome(app().call("tessarond_desktop_poll", {{"verificationId", "v"}}), c.outcome,
                       c.fault.dump());
    }
}

TEST_F(TessarondCommands, ConfirmRefusalsStoreNothing) {
    // An empty code asks for approval by the web, so while that is missing the answer is the
    // marker "__PENDING__" and not an error text for the user. A reply that cannot be read, or
    // that says nothing, gives the general refusal.
    struct Case {
        const char* what;
        Json fault;  // null: the fake's own answer to the code
        const char* code;
        Outcome outcome;
    } cases[] = {
        {"wrong code", nullptr, "000000", fails("Código incorrecto")},
        {"still pending", nullptr, "", fails("__PENDING__")},
        {"not JSON", {{"status", 200}, {"body", "ok"}}, "1", fails("Verificación fallida")},
        {"nothing said", {{"json", Json::object()}}, "1", fails("Verificación fallida")},
        {"refused",
         {{"status", 400}, {"json", {{"ok", false}, {"error", "Caducado"}}}},
         "1",
         fails("Caducado")},
        {"reset", {{"reset", true}}, "1", fails_with_prefix("Error de red al confirmar: ")},
    };
    for (Case& c : cases) {
        reseed();
        // The reset has emptied the fake, so each case has to open its own verification before it
        // can be refused properly.
        const std::string verification = initiate()["verification_id"];
        if (!c.fault.is_null()) {
            c.fault["route"] = kConfirm;
            fake_.fault(c.fault);
        }
        expect_outcome(confirm(verification, c.code), c.outcome, c.what);
        // mode_of gives -1 for a file that does not exist, so any value from 0 up would mean that
        // a refused confirmation had written a session.
        EXPECT_FALSE(test_support::mode_of(session_path()) >= 0) << c.what;
    }
    EXPECT_TRUE(fake_.log_of("/api/auth/login").empty());
}

// The whole road: a code from the mailbox, the import, the session with its
// token, the heartbeats of the start and of the sign-in, the update check
// and the sign-out.
TEST_F(TessarondCommands, SignInByCodeImportsTheAccountAndKeepsTheSession) {
    const Json start = initiate();
    const std::vector<std::string> codes = fake_.mailbox(kEmail);
    ASSERT_EQ(codes.size(), 1u);
    // The code is sent with blanks and a line break around it, as a paste from a mail may have
    // them. The request logged below must hold it trimmed, or the fake would not have accepted it.
    EXPECT_EQ(confirm(start["verification_id"], " " + codes[0] + " \n"),
              Json({{"ok", all_candidates()}}));

    const auto confirmation = fake_.log_of("/api/auth/desktop/confirm");
    ASSERT_EQ(confirmation.size(), 1u);
    EXPECT_THAT(confirmation[0].body, HasSubstr("\"code\":\"" + codes[0] + "\""));
    // One sign-in handle: the login's cookie opened the list and the details.
    const auto login = fake_.log_of("/api/auth/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body,
              std::string(R"({"email":")") + kEmail + R"(","password":")" + kPassword + "\"}");
    EXPECT_THAT(*login[0].header("User-Agent"),
                StartsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tessarond-Desktop/0.1.6 "
                           "(PC-de-Ana)"));
    // The slash of the id "db/2" travels as %2F. Sent as it is, it would split the path into one
    // segment more.
    EXPECT_EQ(fake_.log_of("/api/config/database/db%2F2/details").size(), 1u);

    // The session: 0600, the token encrypted.
    const std::vector<std::string> tokens = fake_.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(test_support::mode_of(session_path()), 0600);
    // The token must not be readable in the file. The load that follows gives it back in plain
    // form, so the two checks together show that it was stored, and stored encrypted.
    EXPECT_EQ(test_support::read_file(session_path()).find(tokens[0]), std::string::npos);
    auto stored = storage::load_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->api_token, tokens[0]);
    EXPECT_EQ(stored->profile, ana_profile());

    // The session is still valid and has a token, so this call asks the service for the user
    // before it answers; the request's header is checked below.
    Json session = app().call("tessarond_get_session");
    ASSERT_TRUE(session.contains("ok")) << session.dump();
    EXPECT_EQ(session["ok"]["user_id"], "u1");
    EXPECT_EQ(session["ok"]["user_name"], "Ana");
    EXPECT_EQ(session["ok"]["has_api_token"], true);
    EXPECT_EQ(fake_.log_of("/api/v2/me")[0].header("Authorization"), "Bearer " + tokens[0]);

    // The first heartbeat left at the start, before there was a session, and so has no
    // authorization; the second follows the sign-in and carries the new token. The device id must
    // be the same in both, as signing in does not make it another device.
    const Json heartbeats = fake_.wait_for_heartbeats(2);
    ASSERT_EQ(heartbeats.size(), 2u);
    for (const Json& heartbeat : heartbeats) EXPECT_TRUE(heartbeat["verified"]);
    EXPECT_TRUE(heartbeats[0]["authorization"].is_null());
    EXPECT_EQ(heartbeats[1]["authorization"], "Bearer " + tokens[0]);
    EXPECT_EQ(heartbeats[0]["device_id"], heartbeats[1]["device_id"]);

    Json update = app().call("tessarond_check_update");
    EXPECT_EQ(update, Json({{"ok",
                             {{"current_version", "0.1.6"},
                              {"latest_version", "0.1.7"},
                              {"update_available", true},
                              {"notes", "Notas de la versión"},
                              {"download_url", "https://downloads.example/tessarond-0.1.7.tar.gz"},
                              {"mandatory", false}}}}));

    // A signed-out program answers the session call with a null "ok", not with an error.
    EXPECT_EQ(app().call("tessarond_logout"), Json({{"ok", nullptr}}));
    EXPECT_EQ(app().call("tessarond_get_session"), Json({{"ok", nullptr}}));
}

TEST_F(TessarondCommands, SignInByWebApproval) {
    const std::string verification = initiate()["verification_id"];
    EXPECT_EQ(confirm(verification, ""), Json({{"err", "__PENDING__"}}));
    fake_.approve(verification);
    EXPECT_EQ(app().call("tessarond_desktop_poll", {{"verificationId", verification}}),
              Json({{"ok", "approved"}}));
    // The poll only reports the approval and does not use it up. The confirmation is still needed
    // after it, again with an empty code, and it is this call that stores the session and runs the
    // import.
    EXPECT_EQ(confirm(verification, ""), Json({{"ok", all_candidates()}}));
    EXPECT_EQ(test_support::mode_of(session_path()), 0600);
    EXPECT_EQ(storage::load_session()->profile, ana_profile());
    EXPECT_EQ(fake_.wait_for_heartbeats(2).size(), 2u);
}

TEST_F(TessarondCommands, AConfirmationWithoutTokenOrUserKeepsThePendingProfile) {
    const std::string verification = initiate()["verification_id"];
    // `ok` is read first: a reply that also says pending is a sign-in.
    fake_.fault({{"route", kConfirm}, {"json", {{"ok", true}, {"pending", true}}}, {"times", 1}});
    // The reply has neither user nor token, so the profile checked below can only come from what
    // the initiate call learned. The import still gives all three candidates, because it logs in
    // with the email and password and does not need the token.
    EXPECT_EQ(confirm(verification, "1"), Json({{"ok", all_candidates()}}));
    auto stored = storage::load_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->api_token, std::nullopt);
    EXPECT_EQ(stored->profile, ana_profile());
    Json session = app().call("tessarond_get_session");
    // Having a profile is enough to be available; the token is reported separately. A session can
    // thus be shown to the user while the commands that need a token cannot use it.
    EXPECT_EQ(session["ok"]["available"], true);
    EXPECT_EQ(session["ok"]["has_api_token"], false);

    // The pending profile was taken: a second token-less confirmation of the
    // same verification stores none.
    fake_.fault({{"route", kConfirm}, {"json", {{"ok", true}}}, {"times", 1}});
    confirm(verification, "1");
    // The page's "page-id" and its other fields were sent again with this confirmation, yet they
    // do not fill the gap: with no pending profile left, the session is stored without one.
    EXPECT_EQ(storage::load_session()->profile, std::nullopt);
}

TEST_F(TessarondCommands, ImportProblemsAfterASignInNeverUndoIt) {
    // What fails decides the answer. A failed login, or a list that cannot be reached, is an
    // error. A list that was answered but is of no use gives an empty array. A problem with the
    // details drops just that database, so the missing second one leaves the first and the third.
    struct Case {
        const char* what;
        std::vector<Json> faults;
        // The "ports and names" row separates absent from empty. An empty name or dbName is kept
        // as "", while an absent name becomes the default and an absent dbName null. The port
        // "70000" is above 65535 and falls back to 3306, and so does the 5432 of the first one,
        // given under dbPort as the row shows.
        Outcome outcome;
    } cases[] = {
        {"login refused",
         {{{"route", "POST /api/auth/login"}, {"status", 401}, {"json", {{"error", "No"}}}}},
         fails(kSignInFailed)},
        {"login redirected",
         {{{"route", "POST /api/auth/login"}, {"redirect", true}}},
         fails(kSignInFailed)},
        {"login unreachable",
         {{{"route", "POST /api/auth/login"}, {"reset", true}}},
         fails_with_prefix("Error al autenticar para obtener DBs: ")},
        {"list unreachable",
         {{{"route", "GET /api/config/database/list"}, {"reset", true}}},
         fails_with_prefix("Error al obtener lista de DBs: ")},
        {"list refused",
         {{{"route", "GET /api/config/database/list"}, {"status", 500}}},
         answers(Json::array())},
        {"list not JSON",
         {{{"route", "GET /api/config/database/list"}, {"status", 200}, {"body", "<html>"}}},
         answers(Json::array())},
        {"list a bare array",
         {{{"route", "GET /api/config/database/list"}, {"json", {{{"id", "db1"}}}}}},
         answers(Json::array())},
        {"second details missing",
         {{{"route", "GET /api/config/database/db%2F2/details"}, {"status", 404}}},
         answers({all_candidates()[0], all_candidates()[2]})},
        {"details not JSON, without a user, unreachable",
         {{{"route", "GET /api/config/database/db1/details"}, {"status", 200}, {"body", "x"}},
          {{"route", "GET /api/config/database/db%2F2/details"},
           {"json", {{"dbHost", "h"}, {"dbUser", ""}}}},
          {{"route", "GET /api/config/database/db3/details"}, {"reset", true}}},
         answers(Json::array())},
        {"ports and names",
         {{{"route", "GET /api/config/database/db1/details"},
           {"json",
            {{"dbHost", "h"}, {"dbUser", "u"}, {"dbPort", 5432}, {"name", ""}, {"dbName", ""}}}},
          {{"route", "GET /api/config/database/db%2F2/details"},
           {"json", {{"dbHost", "h"}, {"dbUser", "u"}, {"dbPort", "70000"}, {"type", "mariadb"}}}},
          {{"route", "GET /api/config/database/db3/details"}, {"status", 404}}},
         answers({candidate("db1", "", "mysql", "h", 3306, "u", "", ""),
                  candidate("db/2", "Base de datos Tessarond", "mariadb", "h", 3306, "u", "",
                            std::nullopt)})},
    };
    for (const Case& c : cases) {
        reseed();
        // Without this, the file left by the previous case would satisfy the checks at the end of
        // the loop even if the present sign-in had stored nothing.
        storage::delete_session_file();
        for (const Json& fault : c.faults) fake_.fault(fault);
        // The faults above have no "times", so they hold for every request of the case until the
        // next reseed. The confirmation itself is scripted to succeed, which leaves the import as
        // the only part that can go wrong.
        expect_outcome(scripted_confirm(signed_in_reply()), c.outcome, c.what);
        auto stored = storage::load_session();
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->api_token, "tsr_scripted_token_0123456789") << c.what;
    }
}

TEST_F(TessarondCommands, ASignInThatCannotBeStoredFailsAndGoesNoFurther) {
    // A folder where the session file goes: the rename over it fails.
    ASSERT_EQ(::mkdir((home_ / "config/TessarondSQL/session.json").c_str(), 0700), 0);
    // The service accepts the sign-in, so the failure comes from the storage step alone. Its
    // message is the system's own text for a rename onto a folder.
    Json answer = scripted_confirm(signed_in_reply());
    EXPECT_EQ(error_of(answer), "Is a directory");
    EXPECT_TRUE(fake_.log_of("/api/auth/login").empty());
    // Nothing to wait for: the confirm's own heartbeat would have been sent
    // before the import it never reached; the start's is the only one.
    EXPECT_EQ(fake_.heartbeats().size(), 1u);
}

TEST_F(TessarondCommands, TheSessionIsAnsweredFromTheServiceOrTheCache) {
    const std::string token = "tsr_session_token_0123456789abcdef";
    fake_.seed({{"tokens", {{{"token", token}, {"email", kEmail}}}}});
    const storage::CachedProfile cached{"u1", kEmail, "Cached", std::nullopt, std::nullopt, true};
    // Name and discord_linked tell the sources apart: "Cached" with true comes from the file,
    // "Ana" with false from the service. Absent avatars are left out of this answer altogether,
    // unlike in the initiate answer, where they appear as null.
    const Json cached_status = {{"available", true},      {"user_id", "u1"},
                                {"user_email", kEmail},   {"user_name", "Cached"},
                                {"discord_linked", true}, {"has_api_token", true}};
    Json fresh_status = {{"available", true},
                         {"user_id", "u1"},
                         {"user_email", kEmail},
                         {"user_name", "Ana"},
                         {"user_avatar", "https://img.example/ana.png"},
                         {"discord_linked", false},
                         {"has_api_token", true}};
    // Only a token that the service does not accept ends the session. A 403, a server error, an
    // unreadable user, a time-out or an oversized answer leaves the file as it was and the cached
    // profile in use. An expired session gives null without a request, and its file stays; a blank
    // token counts as no token.
    struct Case {
        const char* what;
        // An expires_at of 0 in this table means "in an hour" and is replaced in the loop, so that
        // the time is taken when the case runs. The value 1, a second after the epoch, is left as
        // it is and makes the session expired.
        std::optional<storage::DesktopSession> session;
        Json fault;
        Json status;  // without expires_at; null: the answer is null
        bool requested;
        bool file_kept;  // byte for byte; otherwise rewritten, or removed when the status is null
    } cases[] = {
        {"no session", std::nullopt, nullptr, nullptr, false, true},
        {"expired", storage::DesktopSession{token, cached, 1}, nullptr, nullptr, false, true},
        {"blank token",
         storage::DesktopSession{" \t", cached, 0},
         nullptr,
         {{"available", true},
          {"user_id", "u1"},
          {"user_email", kEmail},
          {"user_name", "Cached"},
          {"discord_linked", true},
          {"has_api_token", false}},
         false,
         true},
        {"no token, no profile",
         storage::DesktopSession{std::nullopt, std::nullopt, 0},
         nullptr,
         {{"available", false}, {"discord_linked", false}, {"has_api_token", false}},
         false,
         true},
        {"refreshed", storage::DesktopSession{token, cached, 0}, nullptr, fresh_status, true,
         false},
        {"rejected", storage::DesktopSession{"tsr_revoked_0123456789abc", cached, 0}, nullptr,
         nullptr, true, false},
        {"forbidden",
         storage::DesktopSession{token, cached, 0},
         {{"status", 403}, {"json", {{"error", "x"}}}},
         cached_status,
         true,
         true},
        {"server error",
         storage::DesktopSession{token, cached, 0},
         {{"status", 500}},
         cached_status,
         true,
         true},
        {"HTML",
         storage::DesktopSession{token, cached, 0},
         {{"status", 200}, {"body", "<html></html>"}},
         cached_status,
         true,
         true},
        {"numeric id",
         storage::DesktopSession{token, cached, 0},
         {{"json", {{"user", {{"id", 5}, {"email", kEmail}}}}}},
         cached_status,
         true,
         true},
        {"user keys in data",
         storage::DesktopSession{token, std::nullopt, 0},
         {{"json", {{"data", {{"id", "u1"}, {"email", kEmail}}}}}},
         {{"available", false}, {"discord_linked", false}, {"has_api_token", true}},
         true,
         true},
        {"slow",
         storage::DesktopSession{token, cached, 0},
         {{"delay_ms", 3000}},
         cached_status,
         true,
         true},
        {"huge",
         storage::DesktopSession{token, cached, 0},
         {{"huge_bytes", (16 << 20) + 1}},
         cached_status,
         true,
         true},
    };
    for (Case& c : cases) {
        reseed();
        fake_.seed({{"tokens", {{{"token", token}, {"email", kEmail}}}}});
        storage::delete_session_file();
        std::uint64_t expires_at = 0;
        if (c.session) {
            if (c.session->expires_at == 0) c.session->expires_at = in_an_hour();
            expires_at = c.session->expires_at;
            // The session is written by the test through the same storage code as the program's,
            // so the program finds a file it can decrypt.
            ASSERT_TRUE(storage::save_session(*c.session));
        }
        const std::string before = test_support::read_file(session_path());
        if (!c.fault.is_null()) {
            c.fault["route"] = kMe;
            fake_.fault(c.fault);
        }
        // The expiry is known only now, so it is added to the expected status here. It applies to
        // the refreshed session too: new user data does not move the expiry.
        if (!c.status.is_null()) c.status["expires_at"] = expires_at;
        EXPECT_EQ(app().call("tessarond_get_session"), Json({{"ok", c.status}})) << c.what;
        const auto requests = fake_.log_of("/api/v2/me");
        EXPECT_EQ(requests.size(), c.requested ? 1u : 0u) << c.what;
        // The expectation above does not stop the test when it fails, so the emptiness is checked
        // again before the first request is read. A case marked as requested always has a session
        // with a token, which makes the access to both valid.
        if (c.requested && !requests.empty()) {
            EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + *c.session->api_token);
            EXPECT_EQ(requests[0].header("Accept"), "application/json");
        }
        if (c.file_kept) {
            EXPECT_EQ(test_support::read_file(session_path()), before) << c.what;
        } else if (c.status.is_null()) {
            // The rejected session is gone, and stays gone.
            EXPECT_EQ(test_support::mode_of(session_path()), -1) << c.what;
            EXPECT_EQ(app().call("tessarond_get_session"), Json({{"ok", nullptr}})) << c.what;
        } else {
            // The refresh has put the service's profile in place of the cached one, so the bytes
            // on disk must have changed.
            EXPECT_NE(test_support::read_file(session_path()), before) << c.what;
        }
    }
}

// The one real time-out: the command client gives up after 15 seconds.
TEST_F(TessarondCommands, ARefreshThatNeverAnswersFallsBackAfterFifteenSeconds) {
    // The fixture's own process has its time-outs capped at 2000 ms and cannot show this, so a
    // second one is started without the cap. The answer is held back for 17000 ms, which is past
    // the 15 seconds, and the test takes at least that long.
    InvokeProcess uncapped(env(false));
    const storage::CachedProfile cached{"u1", kEmail, "Cached", std::nullopt, std::nullopt, false};
    ASSERT_TRUE(storage::save_session({"tsr_any_token_0123456789", cached, in_an_hour()}));
    fake_.fault({{"route", kMe}, {"delay_ms", 17000}});
    Json answer = uncapped.call("tessarond_get_session");
    EXPECT_EQ(answer["ok"]["user_name"], "Cached");
    EXPECT_EQ(answer["ok"]["has_api_token"], true);
}

TEST_F(TessarondCommands, TestTokenReportsTheStatus) {
    const std::string token = "tsr_checked_token_0123456789";
    // The token is sent as given: with a blank in front it is a different token and gets the 401
    // message. A 204 passes like a 200. Other statuses are shown with their standard reason; 599
    // has none, so its message ends in the blank after the number. A redirect is reported as 302
    // and not followed.
    struct Case {
        std::string token;
        Json fault;
        Outcome outcome;
    } cases[] = {
        {token, nullptr, answers("OK")},
        {"not-a-token", nullptr, fails("Token inválido o sin permisos suficientes (401)")},
        {token, {{"status", 204}}, answers("OK")},
        {token,
         {{"status", 403}},
         fails("Acceso denegado (403). Verifica que el token tenga los permisos correctos.")},
        {token,
         {{"status", 500}, {"body", "<html>"}},
         fails("Error del servidor: 500 Internal Server Error")},
        {token, {{"status", 599}}, fails("Error del servidor: 599 ")},
        {token, {{"redirect", true}}, fails("Error del servidor: 302 Found")},
        {token, {{"reset", true}}, fails_with_prefix("Error de red: ")},
        {" " + token, nullptr, fails("Token inválido o sin permisos suficientes (401)")},
    };
    for (Case& c : cases) {
        reseed();
        // The reset has removed the token as well, so it is registered again. Seeding adds to what
        // is there, and the account from reseed() remains.
        fake_.seed({{"tokens", {{{"token", token}, {"email", kEmail}}}}});
        if (!c.fault.is_null()) {
            c.fault["route"] = "GET /api/v2/databases";
            fake_.fault(c.fault);
        }
        expect_outcome(app().call("tessarond_test_token", {{"token", c.token}}), c.outcome,
                       c.token + " " + c.fault.dump());
    }

    // An empty token still goes out, as "Bearer " and nothing after it; one
    // with a line break does not go out at all.
    reseed();
    EXPECT_EQ(error_of(app().call("tessarond_test_token", {{"token", ""}})),
              "Token inválido o sin permisos suficientes (401)");
    EXPECT_THAT(error_of(app().call("tessarond_test_token", {{"token", "t\r\nX-Evil: 1"}})),
                StartsWith("Error de red: "));
    const auto log = fake_.log_of("/api/v2/databases");
    // Two calls were made since the last reset, but only the one with the empty token was logged;
    // the other failed before anything was sent.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer ");
    EXPECT_EQ(log[0].header_names(),
              (std::vector<std::string>{"Host", "User-Agent", "Authorization", "Accept"}));
}

TEST_F(TessarondCommands, CheckUpdateReadsTheManifestWhateverTheStatus) {
    // The answer when the manifest has no version: the running version is also given as the
    // latest, so nothing is offered.
    const Json no_update = {{"current_version", "0.1.6"}, {"latest_version", "0.1.6"},
                            {"update_available", false},  {"notes", ""},
                            {"download_url", nullptr},    {"mandatory", false}};
    // A "0.2" with two parts is still newer than "0.1.6". The update is announced even if the
    // manifest has no package for this platform; only the download URL is null then. An error
    // status is ignored as long as the body is JSON, and failures come without the "Error de red:
    // " prefix of the other commands.
    struct Case {
        Json fault;
        Outcome outcome;
    } cases[] = {
        {{{"json",
           {{"version", "0.2"},
            {"mandatory", true},
            {"platforms", {{"windows-x86_64", {{"url", "https://d/x.exe"}}}}}}}},
         answers({{"current_version", "0.1.6"},
                  {"latest_version", "0.2"},
                  {"update_available", true},
                  {"notes", ""},
                  {"download_url", nullptr},
                  {"mandatory", true}})},
        {{{"status", 500}, {"json", {{"error", "x"}}}}, answers(no_update)},
        {{{"status", 500}, {"body", "<html>Error</html>"}},
         fails_with_prefix("error decoding response body: ")},
        {{{"huge_bytes", (16 << 20) + 1}}, fails_with_prefix("the answer of https://api.")},
        {{{"reset", true}}, fails_with_prefix("error sending request for url")},
    };
    for (Case& c : cases) {
        reseed();
        c.fault["route"] = "GET /api/app/sql/update/latest";
        fake_.fault(c.fault);
        expect_outcome(app().call("tessarond_check_update"), c.outcome, c.fault.dump());
    }
    const auto log = fake_.log_of("/api/app/sql/update/latest");
    ASSERT_FALSE(log.empty());
    // This request goes out with no header but Host: neither the device name nor the version or a
    // token is sent with it. The emptiness check before it is fatal, because back() on an empty
    // log would be undefined.
    EXPECT_EQ(log.back().header_names(), std::vector<std::string>{"Host"});
}

}  // namespace
