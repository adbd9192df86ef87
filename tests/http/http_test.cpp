// The HTTP module against a real HTTPS server on loopback, with a CA and
// certificate made for the run: the https-only rule, trust, the body cap,
// time-outs, redirects, streaming into files and cookies.

#include "http/http.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "https_server.h"
#include "support/files.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* kHost = "service.test";

// 3 MiB and a bit, in a pattern that shows a lost or repeated block.
std::string big_body() {
    std::string body;
    // A block is nine bytes, eight digits and a line feed, and the size is tested before an
    // append, so the body ends at the first multiple of nine that reaches the bound. 3145735 is
    // the bound here, which gives 349527 blocks, 3145743 bytes. Tests take the length from the
    // result instead of assuming the bound.
    for (int i = 0; body.size() < (3u << 20) + 7; ++i) body += fmt::format("{:08}\n", i);
    return body;
}

// Picks the answer by the exact request target. A target not listed falls through to the 404 at
// the end, which the tests reach with "/missing".
http_test::Reply route(const http_test::Received& request) {
    using http_test::answer;
    const std::string& target = request.target;
    if (target == "/hello") return answer(200, {"X-Reply: yes"}, "hello");
    // Sends the request back as the server received it, so a test can check the real header lines
    // and body. The extra CRLF restores the blank line between head and body.
    if (target == "/echo") return answer(200, {}, request.head + "\r\n" + request.body);
    if (target == "/big") return answer(200, {}, big_body());
    if (target == "/big-unsized") return answer(200, {}, big_body(), false);
    if (target == "/old") return answer(302, {"Location: /hello"}, "moved");
    // Nothing has to listen on port 1: the client is expected to refuse the protocol before it
    // connects.
    if (target == "/to-plain") {
        return answer(302, {fmt::format("Location: http://{}:1/hello", kHost)}, "moved");
    }
    if (target == "/set-cookie") {
        // Path=/ makes the cookie go along to "/echo" although "/set-cookie" set it, and Secure
        // keeps it to https, which the test addresses use.
        return answer(200, {"Set-Cookie: sid=abc123; Path=/; Secure; HttpOnly"}, "set");
    }
    if (target == "/hold") return {.hold = true};
    return answer(404, {"Content-Type: text/plain"}, "no such thing");
}

// Googletest builds a new fixture for each test, so each has its own folder, certificates and
// server. The http::testing settings live outside the fixture and must be reset around every test,
// or one test's trust and mapping could reach the next.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps apart test processes running at the same time, the counter the
        // tests within one process.
        folder_ = fs::temp_directory_path() / fmt::format("tsq-http-{}-{}", ::getpid(), counter_++);
        fs::create_directories(folder_);
        // The order matters: the certificates are written into the folder, the server needs them
        // to start, and the mapping needs the port of the running server.
        certificates_ = http_test::make_certificates(folder_, kHost);
        server_ = std::make_unique<http_test::HttpsServer>(certificates_, route);
        http::testing::reset();
        http::testing::trust_ca_file(certificates_.ca_file);
        http::testing::map_to_loopback(kHost, server_->port());
    }
    void TearDown() override {
        // The settings refer to the CA file and the server's port, so they are cleared before
        // either goes. The folder is removed last, once the server that uses its certificates is
        // gone.
        http::testing::reset();
        server_.reset();
        fs::remove_all(folder_);
    }

    std::string url(std::string_view path) const {
        return fmt::format("https://{}:{}{}", kHost, server_->port(), path);
    }

    static http::Client client(http::ClientOptions options = {}) {
        // An ASSERT macro can't be used in a function that returns a value, so a failed creation
        // is thrown. Googletest reports the exception as a failure of the running test.
        auto made = http::Client::create(options);
        if (!made) throw std::runtime_error(made.error().message());
        return std::move(*made);
    }

    static std::string error_of(const util::Result<http::Response>& result) {
        // An unexpected success is recorded here without ending the test. The empty text returned
        // then makes the caller's own comparison fail too, and error() is not called on a result
        // that holds a response.
        EXPECT_FALSE(result.has_value()) << "status " << (result ? result->status : 0);
        return result ? "" : result.error().message();
    }

    // Static because the fixture object is new for every test; a plain member would start at 0
    // each time and give the same folder name again.
    static inline int counter_ = 0;
    fs::path folder_;
    http_test::Certificates certificates_;
    std::unique_ptr<http_test::HttpsServer> server_;
};

TEST_F(HttpTest, RefusesEveryAddressButHttpsBeforeAnyTraffic) {
    // A port that really accepts connections, so an attempt to connect would be noticed instead of
    // merely failing.
    http_test::SilentListener listener;
    const auto port = listener.port();
    for (const std::string& address :
         {fmt::format("http://127.0.0.1:{}/x", port), fmt::format("HTTP://127.0.0.1:{}/x", port),
          fmt::format("ftp://127.0.0.1:{}/x", port), fmt::format("127.0.0.1:{}/x", port),
          fmt::format("https:/127.0.0.1:{}/x", port), std::string("file:///etc/passwd"),
          std::string("")}) {
        const std::string error = error_of(client().fetch({.url = address}));
        EXPECT_EQ(error,
                  fmt::format("refused to fetch {}: only https addresses are allowed", address));
        EXPECT_FALSE(listener.was_connected()) << address;
    }
    // The scheme's case does not matter.
    auto fetched =
        client().fetch({.url = fmt::format("HTTPS://{}:{}/hello", kHost, server_->port())});
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(fetched->body, "hello");
}

TEST_F(HttpTest, TrustsOnlyVerifiedPeersForTheirOwnName) {
    struct Case {
        const char* name;
        bool extra_ca;
        std::string address;
        const char* failure;  // in the error after the common prefix; null: success
    };
    const Case cases[] = {
        {"trusted through the test CA", true, url("/hello"), nullptr},
        {"CA not trusted", false, url("/hello"), "SSL certificate problem"},
        {"name not in the certificate", true,
         fmt::format("https://127.0.0.1:{}/hello", server_->port()), "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::testing::trust_ca_file(c.extra_ca ? certificates_.ca_file : "");
        // The count is taken per case because the successful one raises it. An equal count
        // afterwards shows that the peer was rejected before the request was sent.
        const int before = server_->requests();
        auto fetched = client().fetch({.url = c.address});
        if (c.failure == nullptr) {
            ASSERT_TRUE(fetched) << fetched.error().message();
            EXPECT_EQ(fetched->status, 200);
            EXPECT_EQ(fetched->body, "hello");
            // The server sends "X-Reply"; the odd spelling checks that the lookup ignores case.
            EXPECT_EQ(fetched->header("x-REPLY"), "yes");
            continue;
        }
        const std::string error = error_of(fetched);
        EXPECT_THAT(error,
                    StartsWith(fmt::format("error sending request for url ({}): ", c.address)));
        EXPECT_THAT(error, HasSubstr(c.failure));
        EXPECT_EQ(server_->requests(), before) << "the request went out";
    }
}

TEST_F(HttpTest, SendsTheMethodHeadersAndBodyAsGiven) {
    struct Case {
        http::Method method;
        std::string body;
        const char* request_line;
        const char* length;  // null: no body and no length
    };
    // The lengths are those of the bodies: {"a":1} is 7 bytes. An empty POST still announces a
    // length of 0, while DELETE and GET without a body announce none.
    const Case cases[] = {
        {http::Method::post, R"({"a":1})", "POST /echo HTTP/1.1", "Content-Length: 7"},
        {http::Method::post, "", "POST /echo HTTP/1.1", "Content-Length: 0"},
        {http::Method::put, "x", "PUT /echo HTTP/1.1", "Content-Length: 1"},
        {http::Method::patch, "yz", "PATCH /echo HTTP/1.1", "Content-Length: 2"},
        {http::Method::delete_, "", "DELETE /echo HTTP/1.1", nullptr},
        {http::Method::get, "", "GET /echo HTTP/1.1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_line);
        auto fetched = client().fetch({
            .method = c.method,
            .url = url("/echo"),
            .headers = {{"Content-Type", "application/json"},
                        {"X-Empty", ""},
                        {"Authorization", "Bearer "}},
            .omitted_headers = {"Accept"},
            .body = c.body,
        });
        ASSERT_TRUE(fetched) << fetched.error().message();
        const std::string& seen = fetched->body;
        EXPECT_THAT(seen, StartsWith(std::string(c.request_line) + "\r\n"));
        EXPECT_THAT(seen, HasSubstr("\r\nContent-Type: application/json\r\n"));
        // libcurl takes a custom header with nothing after its colon as an order to drop that
        // header, so this shows that an empty value still goes out.
        EXPECT_THAT(seen, HasSubstr("\r\nX-Empty:\r\n"));
        // The space at the end of "Bearer " must survive; trimming the value would change what the
        // caller gave.
        EXPECT_THAT(seen, HasSubstr("\r\nAuthorization: Bearer \r\n"));
        EXPECT_THAT(seen, Not(HasSubstr("Accept")));
        if (c.length != nullptr) {
            EXPECT_THAT(seen, HasSubstr(fmt::format("\r\n{}\r\n", c.length)));
        } else {
            EXPECT_THAT(seen, Not(HasSubstr("Content-Length")));
        }
        EXPECT_THAT(seen, testing::EndsWith("\r\n\r\n" + c.body));
    }

    // Nothing goes out for a header that would smuggle in another one.
    const int before = server_->requests();
    // The length of 3 is given for the value with a NUL, because a string built from the bare
    // literal would end at "a". The first three entries have a bad value, the last three a bad
    // name.
    for (const http::Header& bad :
         std::initializer_list<http::Header>{{"X-Name", "a\r\nX-Evil: 1"},
                                             {"X-Name", "a\nb"},
                                             {"X-Name", std::string("a\0b", 3)},
                                             {"X Name", "a"},
                                             {"X-Name:", "a"},
                                             {"", "a"}}) {
        const std::string error = error_of(client().fetch({.url = url("/echo"), .headers = {bad}}));
        EXPECT_THAT(error, testing::AnyOf(HasSubstr("control character"),
                                          HasSubstr("invalid header name")));
    }
    // No method is given, so this also relies on GET being the default.
    EXPECT_THAT(error_of(client().fetch({.url = url("/echo"), .body = "x"})),
                HasSubstr("a GET request carries no body"));
    // One comparison covers all the attempts since the count was taken, the six headers and the
    // GET with a body.
    EXPECT_EQ(server_->requests(), before);
}

TEST_F(HttpTest, EndsTheTransferWhenTheBodyPassesTheCap) {
    // The cap is inclusive: a body of 3145743 bytes is accepted with a cap of 3145743 and refused
    // with 3145742.
    const std::size_t size = big_body().size();
    for (const char* path : {"/big", "/big-unsized"}) {
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", path, to_file ? "into a file" : "in memory"));
            const fs::path file = folder_ / "body";
            auto fetch = [&](std::size_t cap) {
                const http::Request request{.url = url(path), .max_body_bytes = cap};
                if (!to_file) return client().fetch(request);
                // The refused transfer may have written part of the body already. O_TRUNC empties
                // the file before the next one, so the size checked below comes from a single
                // transfer.
                const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
                auto fetched = client().fetch_to(request, fd);
                ::close(fd);
                return fetched;
            };
            EXPECT_EQ(error_of(fetch(size - 1)),
                      fmt::format("the answer of {} is too large", url(path)));
            auto whole = fetch(size);
            ASSERT_TRUE(whole) << whole.error().message();
            EXPECT_EQ(to_file ? fs::file_size(file) : whole->body.size(), size);
        }
    }
}

TEST_F(HttpTest, GivesUpOnAServerThatStopsTalking) {
    http_test::SilentListener listener;
    struct Case {
        const char* name;
        std::string address;
        const char* failure;
    };
    const Case cases[] = {
        // The TCP handshake is made by the kernel; the TLS handshake never starts.
        {"silent after connecting", fmt::format("https://{}:{}/", kHost, listener.port()),
         "timeout"},
        // The request is read and never answered.
        {"silent after the request", url("/hold"), "Operation too slow"},
    };
    // The addresses carry their own ports, so this mapping must add to the one from SetUp: the
    // second case still has to reach the server's port under the same name.
    http::testing::map_to_loopback(kHost, listener.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connect limit also spans the TLS handshake and ends the first case. In the second
        // the connection is complete, so the stall limit has to end it.
        const std::string error = error_of(client().fetch({
            .url = c.address,
            .connect_timeout = std::chrono::seconds(1),
            .stall_timeout = std::chrono::seconds(1),
        }));
        EXPECT_THAT(error,
                    StartsWith(fmt::format("error sending request for url ({}): ", c.address)));
        EXPECT_THAT(error, HasSubstr(c.failure));
    }
}

TEST_F(HttpTest, FollowsRedirectsOnlyWhenAsked) {
    // Without following, a redirect is an ordinary successful result, with its own status, headers
    // and body.
    auto kept = client().fetch({.url = url("/old")});
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->header("Location"), "/hello");
    EXPECT_EQ(kept->body, "moved");

    auto followed = client().fetch({.url = url("/old"), .follow_redirects = true});
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "hello");
    // The headers are the last answer's.
    EXPECT_EQ(followed->header("X-Reply"), "yes");
    // The first answer had a Location; finding none shows that the headers of the hops are not
    // merged.
    EXPECT_EQ(followed->header("Location"), std::nullopt);

    // Never to a plain-http address.
    const std::string error =
        error_of(client().fetch({.url = url("/to-plain"), .follow_redirects = true}));
    // The error names the address that was asked for, not the one the redirect pointed to.
    EXPECT_THAT(error,
                StartsWith(fmt::format("error sending request for url ({}): ", url("/to-plain"))));
    EXPECT_THAT(error, HasSubstr("Protocol \"http\" not supported"));
}

TEST_F(HttpTest, StreamsASuccessfulBodyIntoAFile) {
    const std::string expected = big_body();

    // Into a descriptor: the body is written, not kept.
    const fs::path raw = folder_ / "raw";
    const int fd = ::open(raw.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto streamed = client().fetch_to({.url = url("/big"), .max_body_bytes = 8u << 20}, fd);
    ::close(fd);
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->body, "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 3 MiB each.
    EXPECT_TRUE(test_support::read_file(raw.string()) == expected);

    // Into a path: a 2xx body replaces the file whole; any other answer, or a
    // failure, leaves the old file and no stray file behind.
    struct Case {
        const char* path;
        bool replaced;
        const char* failure;  // null: the request succeeds
    };
    const Case cases[] = {
        {"/missing", false, nullptr},
        {"/big-unsized", false, "too large"},
        {"/big", true, nullptr},
    };
    const fs::path target = folder_ / "saved" / "package.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every case starts from a folder with nothing but the old file, so a leftover found below
        // belongs to the case at hand.
        fs::remove_all(target.parent_path());
        fs::create_directories(target.parent_path());
        std::ofstream(target) << "old";
        // The case meant to fail gets a cap of 1000 bytes, far below the body; the others get 8
        // MiB, well above it.
        auto saved = client().fetch_to(
            {.url = url(c.path), .max_body_bytes = c.failure ? 1000 : 8u << 20}, target);
        if (c.failure != nullptr) {
            EXPECT_THAT(error_of(saved), HasSubstr(c.failure));
        } else {
            ASSERT_TRUE(saved) << saved.error().message();
        }
        // The exact list of entries is compared, so a temporary file left beside the target would
        // show up.
        EXPECT_EQ(test_support::folder_entries(target.parent_path().string()),
                  std::vector<std::string>{"package.bin"});
        // A 404 lands here although the fetch succeeded: a request can succeed without replacing
        // the file.
        if (!c.replaced) {
            EXPECT_EQ(test_support::read_file(target.string()), "old");
            continue;
        }
        EXPECT_TRUE(test_support::read_file(target.string()) == expected);
        EXPECT_EQ(saved->body, "");
    }
    auto missing = client().fetch_to({.url = url("/missing")}, target);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // The body of an answer that is not saved is kept in memory, so the caller can still read the
    // server's message.
    EXPECT_EQ(missing->body, "no such thing");
    EXPECT_EQ(missing->header("content-type"), "text/plain");
}

TEST_F(HttpTest, KeepsCookiesPerClientWhenAsked) {
    auto cookie_sent = [&](const http::Client& c) {
        auto echoed = c.fetch({.url = url("/echo")});
        EXPECT_TRUE(echoed) << echoed.error().message();
        // Gives false for a failed fetch too, without touching its missing body; the line above
        // has already recorded that failure.
        return echoed && echoed->body.find("\r\nCookie: sid=abc123\r\n") != std::string::npos;
    };
    const http::Client signed_in = client({.cookies = true});
    const http::Client other = client({.cookies = true});
    const http::Client cookieless = client();
    // The client named other keeps cookies but is left out here, so a cookie sent by it could only
    // come from a store shared between clients.
    for (const http::Client* c : {&signed_in, &cookieless}) {
        auto set = c->fetch({.url = url("/set-cookie")});
        ASSERT_TRUE(set) << set.error().message();
    }
    EXPECT_TRUE(cookie_sent(signed_in));
    EXPECT_FALSE(cookie_sent(other));
    EXPECT_FALSE(cookie_sent(cookieless));
}

TEST_F(HttpTest, SharesOneClientBetweenThreads) {
    const http::Client shared = client({.cookies = true});
    // The cookie is set before the threads start, so every one of their twelve requests must carry
    // it.
    ASSERT_TRUE(shared.fetch({.url = url("/set-cookie")}));
    // The vector has its full size before any thread starts, so the references stay valid, and
    // each thread writes to its own slot without a lock.
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (auto& failure : failures) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                auto echoed = shared.fetch({.url = url("/echo")});
                if (!echoed) {
                    failure = echoed.error().message();
                } else if (echoed->body.find("\r\nCookie: sid=abc123\r\n") == std::string::npos) {
                    failure = "no cookie in " + echoed->body;
                }
            }
        });
    }
    // The slots are read after all the threads have ended; reading them earlier would race with
    // the writes.
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

TEST_F(HttpTest, SendsSeveralRequestsTogetherAndAnswersEachInOrder) {
    const http::Client shared = client({.cookies = true});
    ASSERT_TRUE(shared.fetch({.url = url("/set-cookie")}));
    // Good and bad requests are mixed on purpose: the second is refused for its scheme, and the
    // fourth asks for a body of 3 MiB under a cap of 1 MiB. Neither may disturb the others.
    const std::vector<http::Request> requests = {
        {.url = url("/big"), .max_body_bytes = 8u << 20},
        {.url = "http://" + std::string(kHost) + "/hello"},
        {.url = url("/echo")},
        {.url = url("/big"), .max_body_bytes = 1u << 20},
        {.url = url("/missing")},
    };
    const auto answers = shared.fetch_all(requests);
    // Asserted before the indexing below. A refused request keeps its place, so answers[i] belongs
    // to requests[i].
    ASSERT_EQ(answers.size(), requests.size());
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->body, big_body());
    EXPECT_THAT(error_of(answers[1]), HasSubstr("only https addresses are allowed"));
    ASSERT_TRUE(answers[2]);
    EXPECT_THAT(answers[2]->body, HasSubstr("\r\nCookie: sid=abc123\r\n"));
    EXPECT_THAT(error_of(answers[3]), HasSubstr("is too large"));
    ASSERT_TRUE(answers[4]);
    EXPECT_EQ(answers[4]->status, 404);
    EXPECT_EQ(answers[4]->body, "no such thing");
    // An empty list is valid input and gives an empty list back.
    EXPECT_TRUE(shared.fetch_all({}).empty());
}

}  // namespace
