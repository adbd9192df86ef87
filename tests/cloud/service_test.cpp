// The client profiles against the fake service, in this process: what goes
// on the wire, what is refused before anything is sent, replies that are
// redirects or too large, trust, and the races of a session refresh with a
// sign-out or a new sign-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "fake_service/fake_service.h"
#include "storage/storage_env.h"

namespace {

using fake_service::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the cloud client inside the test process against a local fake service. Each test starts
// from a seeded user and token, may tell the fake to delay, redirect or oversize a reply, then
// sends through a client profile or a session function. What was sent is judged from the fake's
// request log, and what was kept from the session file on disk. The log and the faults are shared
// state, so tests that send several times call reset between rounds. The race tests run the
// refresh on a second thread and change the stored session while the fake holds its reply.
constexpr const char* kToken = "tsr_0123456789abcdef0123456789abcdef";
constexpr const char* kUserAgent = "Tessarond-SQL-Client/0.1.6";

class CloudService : public storage_test::StorageEnvTest {
protected:
    void SetUp() override {
        // The device name contains a tab on purpose: a tab is accepted in a header value, while
        // other control characters are refused.
        StorageEnvTest::SetUp();
        ::setenv("COMPUTERNAME", "PC\tde Ana", 1);
        // The token is tied to the user by e-mail address, so a profile request with kToken
        // answers with the name Ana.
        fake_.seed({{"users", {fake_service::user("u1", "ana@example.com", "pw", "Ana")}},
                    {"tokens", {{{"token", kToken}, {"email", "ana@example.com"}}}}});
    }
    // The variable belongs to the whole process, so it would otherwise stay set for later tests in
    // the same run.
    void TearDown() override {
        ::unsetenv("COMPUTERNAME");
        StorageEnvTest::TearDown();
    }

    // Expiry in Unix seconds, far enough ahead that no session runs out during a test.
    static std::uint64_t in_an_hour() { return cloud::unix_now() + 3600; }

    // The name marks which sign-in a stored session came from. A failed ASSERT here returns only
    // from this helper, and the calling test goes on.
    static void sign_in_as(const std::string& token, const std::string& name = "Old") {
        ASSERT_TRUE(
            storage::save_session({token,
                                   storage::CachedProfile{"u1", "ana@example.com", name,
                                                          std::nullopt, std::nullopt, false},
                                   in_an_hour()}));
    }

    // gtest builds a new fixture for each test, so the faults and revoked tokens of one test do
    // not carry over to the next.
    fake_service::FakeService fake_;
};

TEST_F(CloudService, EachProfileSendsItsOwnHeadersInOrder) {
    const std::string browser =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tessarond-Desktop/0.1.6 (PC\tde Ana)";
    // make points to a static factory, so each case builds its own client from its profile. Host
    // is left out of headers because the fake's port is known only at run time.
    struct Case {
        const char* what;
        util::Result<cloud::Client> (*make)();
        cloud::Request request;
        std::vector<std::pair<std::string, std::string>> headers;  // after Host
    } cases[] = {
        {"command client, empty bearer",
         &cloud::Client::command,
         {.path = "/api/v2/me", .headers = {cloud::bearer(""), cloud::accept_json()}},
         {{"User-Agent", kUserAgent},
          {"Authorization", "Bearer "},
          {"Accept", "application/json"}}},
        {"command client, no Accept named",
         &cloud::Client::command,
         {.path = "/api/v2/databases", .headers = {cloud::bearer("t")}},
         {{"User-Agent", kUserAgent}, {"Authorization", "Bearer t"}}},
        {"update client", &cloud::Client::update, {.path = "/api/app/sql/update/latest"}, {}},
        {"device client",
         &cloud::Client::device,
         {.method = http::Method::post,
          .path = "/api/v2/app/device/heartbeat",
          .body = cloud::Body{{"b", 1}, {"a", 2}}},
         {{"User-Agent", "Tessarond-SQL-Device/0.1.6"},
          {"Content-Type", "application/json"},
          {"Content-Length", "13"}}},
        {"sign-in client",
         &cloud::Client::sign_in,
         {.method = http::Method::post,
          .path = "/api/auth/login",
          .headers = {cloud::content_json()},
          .body = cloud::Body{{"password", "pw"}, {"email", "ana@example.com"}}},
         {{"User-Agent", browser},
          {"X-Tessarond-Device", "PC\tde Ana"},
          {"X-Tessarond-Version", "0.1.6"},
          {"Content-Type", "application/json"},
          {"Content-Length", "43"}}},
    };
    for (const Case& c : cases) {
        // Clears the log, so that the count of one below covers this case alone.
        fake_.reset();
        auto client = c.make();
        ASSERT_TRUE(client) << c.what << ": " << client.error().message();
        auto reply = client->send(c.request);
        ASSERT_TRUE(reply) << c.what << ": " << reply.error().message();
        const auto log = fake_.log();
        ASSERT_EQ(log.size(), 1u) << c.what;
        // Vectors compare element by element, so an extra, missing or reordered header fails the
        // case, and Host must come first.
        std::vector<std::pair<std::string, std::string>> expected{
            {"Host",
             "api." + std::string(fake_service::kDomain) + ":" + std::to_string(fake_.port())}};
        expected.insert(expected.end(), c.headers.begin(), c.headers.end());
        EXPECT_EQ(log[0].headers, expected) << c.what;
        // The Content-Length values in the table count the serialized body without spaces:
        // {"a":2,"b":1} is 13 bytes.
        if (c.request.body) {
            EXPECT_EQ(log[0].body, cloud::body_text(*c.request.body)) << c.what;
        }
    }
    // The log still holds the last case, since reset runs only at the start of a round; the
    // sign-in case must therefore stay last. Its body was built with password first, yet the keys
    // go out sorted, email first.
    EXPECT_EQ(fake_.log()[0].body, R"({"email":"ana@example.com","password":"pw"})");
}

TEST_F(CloudService, ControlCharactersInHeadersSendNothing) {
    auto client = cloud::Client::command();
    ASSERT_TRUE(client);
    // A line break inside the value would start a header of its own, a trailing one would end the
    // line early, and \x01 is a control character without any line break.
    for (const std::string& token :
         {std::string("t\r\nX-Evil: 1"), std::string("t\n"), std::string("t\x01")}) {
        auto reply = client->send({.path = "/api/v2/me", .headers = {cloud::bearer(token)}});
        // The token is printed as JSON so that its control characters appear escaped in the
        // failure message.
        ASSERT_FALSE(reply) << Json(token).dump();
        EXPECT_THAT(reply.error().message(), HasSubstr("control character"));
    }
    EXPECT_TRUE(fake_.log().empty());

    // The device name is in the sign-in and download clients' user agent.
    ::setenv("COMPUTERNAME", "PC\x01", 1);
    // These two fail when the client is made, before there is a request to send. The name set just
    // above is the one refused, so it is read at that moment.
    for (auto make : {&cloud::Client::sign_in, &cloud::Client::download}) {
        auto refused = make();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "invalid header value in device name");
    }
    // The command client's user agent has no device name, so the same bad name does not stop it.
    EXPECT_TRUE(cloud::Client::command());
}

TEST_F(CloudService, RedirectsAreAnswersAndAreNeverFollowed) {
    fake_.fault({{"route", "GET /api/v2/me"}, {"redirect", true}});
    auto client = cloud::Client::command();
    ASSERT_TRUE(client);
    auto reply = client->send({.path = "/api/v2/me", .headers = {cloud::bearer(kToken)}});
    // A redirect counts as a delivered reply, not as a failed send; the caller must look at the
    // status or success() to tell it from a good answer.
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 302);
    EXPECT_FALSE(reply->success());
    // One request, to the service: neither the token nor anything else went
    // to the other host (which the fake answers too).
    const auto log = fake_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(*log[0].header("Host"), StartsWith("api."));
}

TEST_F(CloudService, RepliesLargerThanTheCapFail) {
    auto client = cloud::Client::command();
    ASSERT_TRUE(client);
    // A chunked reply declares no length in advance, so the cap has to hold for the bytes that
    // actually arrive as well as for an announced size.
    for (bool chunked : {false, true}) {
        fake_.reset();
        fake_.fault({{"route", "GET /api/v2/me"},
                     {"huge_bytes", cloud::kMaxReplyBytes + 1},
                     {"chunked", chunked}});
        auto reply = client->send({.path = "/api/v2/me"});
        ASSERT_FALSE(reply) << "chunked " << chunked;
        EXPECT_THAT(reply.error().message(), HasSubstr("too large"));
    }
    // Drops the oversized fault before testing the other side of the limit: a body of exactly
    // kMaxReplyBytes must still arrive whole.
    fake_.reset();
    fake_.fault({{"route", "GET /api/v2/me"}, {"huge_bytes", cloud::kMaxReplyBytes}});
    auto whole = client->send({.path = "/api/v2/me"});
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->body.size(), cloud::kMaxReplyBytes);
}

TEST_F(CloudService, OnlyTheTestCaIsTrustedAndTheDomainNeverLeavesLoopback) {
    http::testing::trust_ca_file("");
    auto refused = cloud::test_token(kToken);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), StartsWith("Error de red: error sending request"));

    // Without a route the test build refuses before any name look-up.
    http::testing::reset();
    auto unrouted = cloud::test_token(kToken);
    ASSERT_FALSE(unrouted);
    EXPECT_THAT(unrouted.error().message(), HasSubstr("no loopback route"));

    // Puts back the route that reset removed, so the same call now succeeds.
    fake_.use_in_this_process();
    EXPECT_EQ(cloud::test_token(kToken), "OK");
    // Only the last call was logged: neither of the two refused ones reached the fake as a
    // request.
    EXPECT_EQ(fake_.log().size(), 1u);
}

TEST_F(CloudService, TheTokenComesFromTheArgumentThenTheStoredSession) {
    const std::string signed_out(cloud::kSignInRequired);
    EXPECT_EQ(cloud::require_cloud_session(std::nullopt).error().message(), signed_out);
    // An argument of nothing but white space counts as no argument; a real one comes back trimmed.
    EXPECT_EQ(cloud::require_cloud_session("  \t").error().message(), signed_out);
    EXPECT_EQ(cloud::require_cloud_session("  given \n"), "given");

    ASSERT_TRUE(storage::save_session({std::string(" stored "), std::nullopt, in_an_hour()}));
    // The stored token is returned with its spaces, unlike the argument, but one made only of
    // spaces counts as signed out.
    EXPECT_EQ(cloud::require_cloud_session(" "), " stored ");
    EXPECT_EQ(cloud::require_cloud_session("arg"), "arg");
    ASSERT_TRUE(storage::save_session({std::string("   "), std::nullopt, in_an_hour()}));
    EXPECT_EQ(cloud::require_cloud_session(std::nullopt).error().message(), signed_out);
}

TEST_F(CloudService, ARefreshKeepsTheTokenAndTheExpiry) {
    // Read once and reused, because a second call could fall in the next second and break the
    // comparison below.
    const std::uint64_t expires_at = in_an_hour();
    ASSERT_TRUE(storage::save_session({std::string(kToken), std::nullopt, expires_at}));
    auto status = cloud::get_session();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->user_name, "Ana");
    auto stored = storage::load_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored,
              (storage::DesktopSession{kToken,
                                       storage::CachedProfile{"u1", "ana@example.com", "Ana",
                                                              std::nullopt, std::nullopt, false},
                                       expires_at}));
}

// A refresh is held open by the fake while the user signs out: its answer
// must not bring the session back. The sign-out does not wait for it.
TEST_F(CloudService, ARefreshInFlightNeverUndoesASignOut) {
    sign_in_as(kToken);
    // The fault is used up by one request, so a later refresh is answered without the delay.
    fake_.fault({{"route", "GET /api/v2/me"}, {"delay_ms", 1500}, {"times", 1}});
    auto refresh = std::async(std::launch::async, [] { return cloud::get_session(); });
    // The refresh must have read the session and sent its request before the file goes; otherwise
    // it could simply find no session and the race would not be tested.
    ASSERT_TRUE(fake_.wait_for("/api/v2/me"));
    storage::delete_session_file();
    // A wait of zero only polls. A timeout means the reply is still held back, so the deletion
    // returned first.
    EXPECT_EQ(refresh.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the sign-out waited for the refresh";
    // Waits for the refresh to end, so that any write it might make has happened before the file
    // is checked.
    refresh.get();
    EXPECT_FALSE(storage_test::file_exists(session_path()));
    EXPECT_FALSE(storage::load_session());
}

// The old token's rejection arrives after a new sign-in: the new one stays.
TEST_F(CloudService, ARejectionOfAnOldTokenKeepsANewerSignIn) {
    // This token was never seeded, so the fake rejects it once the delay is over.
    sign_in_as("tsr_old_token_0123456789abcdef");
    fake_.fault({{"route", "GET /api/v2/me"}, {"delay_ms", 1500}, {"times", 1}});
    auto refresh = std::async(std::launch::async, [] { return cloud::get_session(); });
    ASSERT_TRUE(fake_.wait_for("/api/v2/me"));
    // Replaces the session while the old token's request is still held by the fake.
    sign_in_as(kToken, "New");
    EXPECT_FALSE(refresh.get()) << "the old token was rejected";
    auto stored = storage::load_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->api_token, kToken);
    EXPECT_EQ(stored->profile->user_name, "New");

    // The same refresh with the token that is stored ends the session.
    cloud::get_session();
    // Now the rejected token and the stored one are the same, so the rejection must remove the
    // file instead of leaving it.
    fake_.revoke(kToken);
    EXPECT_FALSE(cloud::get_session());
    EXPECT_FALSE(storage_test::file_exists(session_path()));
}

}  // namespace
