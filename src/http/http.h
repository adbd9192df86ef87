#pragma once
// HTTPS requests over libcurl. Only https addresses are fetched, the peer's
// certificate and host name are always checked, every request has a connect
// time-out, a stall abort and a cap on the body it accepts, and redirects are
// followed only when a request asks for it.
//
// Failures read "refused to fetch {url}: only https addresses are allowed"
// (before any traffic), "the answer of {url} is too large" (the cap),
// "error sending request for url ({url}): {libcurl's text}" (connection, TLS,
// time-outs), "cannot write the answer of {url}: {reason}" (streaming), and
// "the HTTP client could not be initialised" / "... could not be created".
//
// A Client is what the requests of one task share: the cookies (when asked
// for), the name cache and the TLS sessions. Its requests may run at the same
// time from several threads; each one has its own transfer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace http {

enum class Method { get, post, put, patch, delete_ };

struct Header {
    std::string name{};
    std::string value{};
};

struct Request {
    Method method = Method::get;
    std::string url{};
    // Sent in this order. A value may not hold control characters (tab
    // excepted); an empty value goes out as an empty header.
    std::vector<Header> headers{};
    // Headers that libcurl adds by itself (its "Accept: */*") to leave out.
    std::vector<std::string> omitted_headers{};
    // Sent as is by post, put and patch (an empty body as Content-Length: 0),
    // and by delete when not empty. A get carries none.
    std::string body{};
    std::chrono::seconds connect_timeout{30};
    // The transfer is given up when not one byte moved for this long.
    std::chrono::seconds stall_timeout{60};
    // The whole exchange, from connecting until the body has arrived; zero
    // leaves it unbounded (the stall time-out still applies).
    std::chrono::milliseconds total_timeout{0};
    // A longer body ends the transfer with an error.
    std::size_t max_body_bytes = std::size_t{1} << 20;
    // At most ten redirects, to https addresses only.
    bool follow_redirects = false;
};

struct Response {
    long status = 0;
    // Of the last response only (not of the redirects followed), in order.
    std::vector<Header> headers;
    // Empty when the body was streamed into a file.
    std::string body;

    // The value of the first header of that name, in any case.
    std::optional<std::string> header(std::string_view name) const;
};

// How far a transfer streamed into a file got before it ended, for callers
// that word a failure by its stage.
struct StreamProgress {
    bool reply_started = false;  // a status line arrived
    bool write_failed = false;   // the file refused a write (a full disk)
    int write_error = 0;         // its errno
};

struct ClientOptions {
    // Cookies that answers set are sent back by the client's later requests;
    // they live in memory and end with the client.
    bool cookies = false;
};

class Client {
public:
    static util::Result<Client> create(ClientOptions options = {});

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // The body in memory.
    util::Result<Response> fetch(const Request& request) const;
    // The requests at the same time (one transfer each, driven together),
    // bodies in memory; waits until every one has ended. The answers in the
    // order of the requests.
    std::vector<util::Result<Response>> fetch_all(std::span<const Request> requests) const;
    // A 2xx body is written to `fd` as it arrives (never whole in memory).
    // Of the body of any other status the first 1 MiB (or the request's cap,
    // when smaller) is kept in Response::body and the rest is not read: such
    // an answer always comes back with its status. After a failure `fd` may
    // hold part of the body.
    util::Result<Response> fetch_to(const Request& request, int fd) const;
    // As above, telling how far the transfer got, whether it failed or not.
    util::Result<Response> fetch_to(const Request& request, int fd, StreamProgress& progress) const;
    // As above, into a new file beside `path` (readable by its owner only)
    // that replaces `path` in one rename once a 2xx body has arrived whole.
    // For any other status, and on failure, `path` is left as it was.
    util::Result<Response> fetch_to(const Request& request,
                                    const std::filesystem::path& path) const;

private:
    struct Shared;
    explicit Client(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> shared_;
};

// The host of an address as libcurl reads it, the parser every request goes
// through (so a check of the host agrees with where the request goes);
// nothing when libcurl cannot read the address.
std::optional<std::string> url_host(std::string_view url);

#ifdef TESSAROND_TEST_BUILD
// Process-wide, for every later request of every client; compiled into test
// builds only, so a release build trusts nothing but the system's roots and
// resolves every name through the system.
//
// A test build also reads these from its environment when it first sends a
// request, so that every process of a test run reaches the fake service:
//   TESSAROND_TEST_CA_FILE        trust_ca_file
//   TESSAROND_TEST_LOOPBACK       "host:port,host:port": route_to_loopback
//   TESSAROND_TEST_TIMEOUT_CAP_MS cap_timeouts
// Without a route, a request to the service's domain (or a name under it)
// fails before any name look-up: a test build never reaches the real service.
namespace testing {
// Also trust the CA certificates of this PEM file (libcurl's CA folder, the
// system's /etc/ssl/certs, still applies; empty: no extra file).
void trust_ca_file(std::string path);
// Connect to 127.0.0.1 for `host`:`port`.
void map_to_loopback(std::string host, std::uint16_t port);
// Connect to 127.0.0.1:`port` for `host` at any port; "*.name" stands for
// every name under `name`. Certificates are still checked against `host`.
void route_to_loopback(std::string host, std::uint16_t port);
// No request waits longer than this for its connection or its whole
// exchange (zero: as each request says).
void cap_timeouts(std::chrono::milliseconds cap);
// Back to no extra CA, no mapping and no cap.
void reset();
}  // namespace testing
#endif

}  // namespace http
