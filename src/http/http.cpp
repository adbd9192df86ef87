// libcurl behind the module's request and response. One easy handle per
// request; the handles of one client meet in a share (cookies, name cache,
// TLS sessions), so one client's requests may run side by side.

#include "http/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/file.h"
#include "util/check.h"

namespace http {
namespace {

// Bodies of answers that are not 2xx, when 2xx bodies go to a file: error
// pages and messages, never the download itself.
constexpr std::size_t kMaxSideBodyBytes = std::size_t{1} << 20;

// A body streamed into a file is gathered into writes of this size: a
// system call per TLS record (16 KiB) costs more than the copy, and a larger
// step no longer fits the processor's cache on its way to the page cache.
constexpr std::size_t kFileWriteBytes = std::size_t{256} << 10;

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// Frees the whole chain, so an Slist has to own the head of its list and not an entry further
// down.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// libcurl refuses to free a share that an easy handle still uses. Each Transfer ends inside the
// call that made it, so none is attached by the time the client goes.
struct ShareFree {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Once per process; C++ makes the first call's initialisation thread-safe.
bool curl_ready() {
    // The outcome is kept for the life of the process: after a failed start, later calls return
    // false without trying again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Folds only A to Z, whatever the locale. Texts of different length are unequal.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && ascii_iequal(url.substr(0, scheme.size()), scheme);
}

// RFC 9110 token characters.
bool is_header_name(std::string_view name) {
    // Needed because all_of is true for an empty range, which would let a header without a name
    // through.
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// CR or LF would end the header and start another one.
bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters. As unsigned they pass, so UTF-8 values are accepted; tab passes too, and so
        // does an empty value.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// The result points into the argument's characters and lives no longer than they do. Text made
// only of blanks gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For " ab\r\n", first is 1 and last is 2, so 2 characters are taken.
    return text.substr(first, last - first + 1);
}

#ifdef TESSAROND_TEST_BUILD
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct Route {
    std::string host;  // lower case; "*.name" for the names under name
    std::uint16_t port = 0;
};

// Routing and limits that setup applies to requests in a test build. Once the object is made, the
// mutex guards every other member: setup reads them while the functions in testing may change them
// from another thread.
struct TestTransport {
    std::mutex mutex;
    std::string ca_file;
    std::vector<std::string> resolve;  // "host:port:127.0.0.1"
    std::vector<Route> routes;
    // Zero means that timeouts are not capped.
    std::chrono::milliseconds cap{0};
};

// Expects the host in lower case, as stored routes are. "*.example.org" is cut to ".example.org",
// so "a.example.org" and "a.b.example.org" match while "example.org" itself does not.
bool route_matches(const Route& route, std::string_view host) {
    if (route.host.starts_with("*.")) {
        const std::string_view suffix = std::string_view(route.host).substr(1);
        return host.size() > suffix.size() && host.ends_with(suffix);
    }
    return host == route.host;
}

// Takes no lock: the caller holds the mutex, or is still building the object and no other thread
// can see it.
void add_route(TestTransport& transport, std::string host, std::uint16_t port) {
    transport.routes.push_back({lower_ascii(host), port});
}

// "host:port,host:port"; entries that do not read are skipped.
void read_routes(TestTransport& transport, std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = trim(list.substr(0, comma));
        // The list moves on before the entry is judged, so each continue below goes to the next
        // entry and the loop ends.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const std::size_t colon = entry.rfind(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        unsigned port = 0;
        const std::string_view digits = entry.substr(colon + 1);
        // At most five digits keep the number at 99999 or less, so the sum below cannot overflow
        // before the range test. "8443" builds up as 8, 84, 844, 8443.
        if (digits.empty() || digits.size() > 5 ||
            !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        for (char c : digits) port = port * 10 + static_cast<unsigned>(c - '0');
        if (port == 0 || port > 65535) continue;
        add_route(transport, std::string(entry.substr(0, colon)), static_cast<std::uint16_t>(port));
    }
}

// The environment is read once, on the first call, which C++ makes thread-safe. The object is not
// freed, so it can still be used while other statics are destroyed at exit.
TestTransport& test_transport() {
    static auto* transport = [] {
        auto* t = new TestTransport();
        if (const char* ca = std::getenv("TESSAROND_TEST_CA_FILE")) t->ca_file = ca;
        if (const char* routes = std::getenv("TESSAROND_TEST_LOOPBACK")) read_routes(*t, routes);
        if (const char* cap = std::getenv("TESSAROND_TEST_TIMEOUT_CAP_MS")) {
            // Text that is not a number reads as 0 and a negative one is raised to 0 below; both
            // leave the timeouts uncapped.
            t->cap = std::chrono::milliseconds(std::strtoll(cap, nullptr, 10));
            if (t->cap.count() < 0) t->cap = std::chrono::milliseconds(0);
        }
        return t;
    }();
    return *transport;
}

// Accepts the domain and the names under it. The dot test keeps out names that merely end alike:
// with "example.org" (11 characters), "api.example.org" has a dot at index 15 - 11 - 1 = 3, but
// "myexample.org" has a "y" at index 1.
bool is_service_host(std::string_view host) {
    const std::string_view domain = TESSAROND_SERVICE_DOMAIN;
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}
#endif

// Where the body goes while the transfer runs.
struct Sink {
    // Lets on_body ask for the status of the answer whose body is arriving.
    CURL* easy = nullptr;
    int fd = -1;  // 2xx bodies go here when set
    std::size_t limit = 0;
    std::size_t side_limit = 0;  // bodies kept in memory while `fd` is set
    // Counts the body bytes accepted, whether they went to memory or to the file, and stays within
    // the limit that applies. A piece that would pass the limit is not counted.
    std::size_t received = 0;
    std::string file_bytes;   // of the body, not yet written to `fd`
    std::size_t written = 0;  // bytes of the body in `fd`
    // Hands `fd` to the disk as the body arrives; made with `fd`.
    std::optional<platform::StreamedToDisk> disk;
    std::string memory;
    std::vector<Header> headers;
    bool too_large = false;
    // The body of an answer that is not 2xx went past side_limit while 2xx
    // bodies go to `fd`: its start is kept, the rest is not read.
    bool side_cut = false;
    // Zero while nothing failed, otherwise the system's error number. Once set, end_file_bytes
    // writes no more.
    int write_error = 0;
    // Owned by the caller and null when nobody asked for it; the callbacks write through it, so it
    // must outlive the transfer.
    StreamProgress* progress = nullptr;
};

struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One request's easy handle with everything its options point at.
struct Transfer {
    Easy easy;
    Slist headers;
    Slist resolve;
    Slist connect_to;
    std::string ca_file;
    // Starts empty, so finish can tell whether libcurl wrote a message of its own or the general
    // text for the code has to do.
    char error[CURL_ERROR_SIZE] = {0};
    Sink sink;
    bool added = false;  // to a multi handle
    // Set when the multi handle reported this transfer as done; in perform_all, code means
    // something only then.
    bool ended = false;
    CURLcode code = CURLE_OK;
};

// Leaves error as it was when the write succeeds, so a caller can pass the sink's field directly.
bool write_all(int fd, const char* data, std::size_t size, int& error) {
    auto written =
        platform::write_to_descriptor(fd, {reinterpret_cast<const std::uint8_t*>(data), size});
    if (!written) error = written.error().code;
    return written.has_value();
}

// Writes what was gathered of a 2xx body to the file, and hands the file to
// the disk step by step; false (the error in the sink) when the file refused
// a write or a flush failed.
bool write_file_bytes(Sink& sink) {
    if (!write_all(sink.fd, sink.file_bytes.data(), sink.file_bytes.size(), sink.write_error)) {
        return false;
    }
    // The count grows only after the write succeeded, and before the disk step, which is given the
    // total so far and not the size of this write.
    sink.written += sink.file_bytes.size();
    sink.file_bytes.clear();
    if (auto handed = sink.disk->wrote_up_to(sink.written); !handed) {
        sink.write_error = handed.error().code;
        return false;
    }
    return true;
}

// The end of a body streamed into a file: the rest of it written and
// flushed; false as for write_file_bytes.
bool end_file_bytes(Sink& sink) {
    // After an earlier failure the file has a gap or a cut end, so the gathered rest is not
    // written behind it and the first error is kept.
    if (sink.write_error != 0) return false;
    // What remains is the part that did not fill a whole step. With pieces of 16 KiB, a body of
    // 600 KiB is written at 256 and 512 KiB, and the last 88 KiB here.
    if (!sink.file_bytes.empty() && !write_file_bytes(sink)) return false;
    if (auto flushed = sink.disk->finish(); !flushed) {
        sink.write_error = flushed.error().code;
        return false;
    }
    return true;
}

// libcurl calls this for each piece of the body. Returning anything but n stops the transfer with
// a write error, which says nothing of the cause; the flags and the error number left in the sink
// let finish tell the cases apart.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool to_file = sink->fd >= 0 && status >= 200 && status < 300;
    // An error page bound for memory has its own, smaller limit when the download goes to a file;
    // otherwise the request's limit holds for any status.
    const std::size_t limit = sink->fd >= 0 && !to_file ? sink->side_limit : sink->limit;
    if (sink->received + n > limit) {
        if (sink->fd >= 0 && !to_file) {
            // An error page: what fits is enough to tell it.
            sink->memory.append(data, limit - sink->received);
            sink->side_cut = true;
        } else {
            // Unlike a cut error page, nothing of this piece is kept, because finish turns the
            // whole answer into an error.
            sink->too_large = true;
        }
        return 0;
    }
    sink->received += n;
    if (!to_file) {
        sink->memory.append(data, n);
        return n;
    }
    // Reserves the buffer on the first piece and not before, so a request without a 2xx body costs
    // no 256 KiB.
    if (sink->file_bytes.capacity() < kFileWriteBytes) sink->file_bytes.reserve(kFileWriteBytes);
    sink->file_bytes.append(data, n);
    // Tested after the append, so one write can exceed the step by up to a piece. A refused write
    // returns 0 and ends the transfer, with its error already in the sink.
    if (sink->file_bytes.size() >= kFileWriteBytes && !write_file_bytes(*sink)) return 0;
    return n;
}

// libcurl hands over one complete header line per call, with its line end. The return is n in
// every branch, so a line that cannot be read is dropped without ending the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // Set for any status line, including a redirect's or an interim answer's, so it says that
        // a server replied and not that the request succeeded.
        if (sink->progress != nullptr) sink->progress->reply_started = true;
        // A new response (after a redirect or an interim answer): only the
        // last one's headers are kept.
        sink->headers.clear();
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // A line starting with a blank continues the header before it: "a" followed by "  b\r\n"
        // becomes "a b". With no header before it, it is dropped.
        if (!sink->headers.empty()) {
            auto& value = sink->headers.back().value;
            value += ' ';
            value += trim(line);
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        sink->headers.push_back(
            {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return n;
}

const char* method_name(Method method) {
    switch (method) {
        case Method::get:
            return "GET";
        case Method::post:
            return "POST";
        case Method::put:
            return "PUT";
        case Method::patch:
            return "PATCH";
        case Method::delete_:
            return "DELETE";
    }
    // Reached only with a value outside the enumeration.
    return "GET";
}

// Runs first in setup, before a handle exists. The lists built later join names and values into
// raw header lines, so they rely on these checks.
util::Status check_request(const Request& request) {
    if (!is_https(request.url)) {
        return util::fail(
            fmt::format("refused to fetch {}: only https addresses are allowed", request.url));
    }
    for (const auto& header : request.headers) {
        if (!is_header_name(header.name)) {
            return util::fail(fmt::format("invalid header name \"{}\"", header.name));
        }
        if (!is_header_value(header.value)) {
            // Names the header but leaves its value out of the message, as a value may be a
            // credential.
            return util::fail(fmt::format("the {} header holds a control character", header.name));
        }
    }
    for (const auto& name : request.omitted_headers) {
        if (!is_header_name(name))
            return util::fail(fmt::format("invalid header name \"{}\"", name));
    }
    if (request.method == Method::get && !request.body.empty()) {
        return util::fail("a GET request carries no body");
    }
    return {};
}

bool append(Slist& list, const std::string& line) {
    // On failure the list is left as it was; on success its head stays, or
    // becomes the new entry when the list was empty.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();
    // The old head had to be released first: reset would otherwise free the chain that the new
    // head still belongs to. libcurl copies the text, so the line may go after the call.
    list.reset(head);
    return true;
}

bool fill_headers(const Request& request, Slist& list) {
    for (const auto& header : request.headers) {
        // libcurl reads "Name:" as "leave Name out" and "Name;" as an empty header.
        if (!append(list,
                    header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
            return false;
        }
    }
    for (const auto& name : request.omitted_headers) {
        if (!append(list, name + ":")) return false;
    }
    return true;
}

}  // namespace

// Held by pointer in Client, so its address stays the same when a Client is moved. The share
// depends on that, because it keeps this address for the lock callbacks.
struct Client::Shared {
    ClientOptions options;
    // Before the share: its clean-up still takes a lock.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::unique_ptr<CURLSH, ShareFree> share;

    // One mutex for each kind of data, so work on cookies does not hold up a name lookup. The
    // access mode is ignored: two readers of the same kind also wait for each other.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks.at(data).unlock();
    }

    util::Status setup(const Request& request, Transfer& transfer) const;
    static util::Result<Response> finish(const Request& request, Transfer& transfer, CURLcode code);
    util::Result<Response> perform(const Request& request, Sink sink) const;
    std::vector<util::Result<Response>> perform_all(std::span<const Request> requests) const;
};

util::Result<Client> Client::create(ClientOptions options) {
    if (!curl_ready()) return util::fail("the HTTP client could not be initialised");
    auto shared = std::make_unique<Shared>();
    shared->options = options;
    shared->share.reset(curl_share_init());
    if (!shared->share) return util::fail("the HTTP client could not be created");
    CURLSH* share = shared->share.get();
    // Connections are not shared: libcurl does not support using one
    // connection cache from several threads at once.
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    // Without this, cookies would stay in the one easy handle that received them and be lost with
    // it, since each request makes a new handle.
    if (ok && options.cookies) {
        ok = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
    }
    if (!ok) return util::fail("the HTTP client could not be created");
    return Client(std::move(shared));
}

Client::Client(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
// A moved-from client has no shared state, and the CHECK at the start of each fetch stops its use.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Fills the transfer in place and keeps pointers into both it and the request, so both must stay
// put until the transfer ends. On failure it may be partly filled; its destructor releases what is
// there.
util::Status Client::Shared::setup(const Request& request, Transfer& transfer) const {
    TRY_STATUS(check_request(request));
    transfer.easy.reset(curl_easy_init());
    Easy& easy = transfer.easy;
    if (!easy) return util::fail("the HTTP client could not be created");
    Slist& headers = transfer.headers;
    if (!fill_headers(request, headers)) return util::fail("the HTTP client could not be created");
    Slist& resolve = transfer.resolve;
    Slist& connect_to = transfer.connect_to;
    Sink& sink = transfer.sink;
    std::chrono::milliseconds connect_timeout = request.connect_timeout;
    std::chrono::milliseconds total_timeout = request.total_timeout;
    long stall_seconds = static_cast<long>(request.stall_timeout.count());
#ifdef TESSAROND_TEST_BUILD
    std::string& ca_file = transfer.ca_file;
    {
        auto& transport = test_transport();
        std::lock_guard lock(transport.mutex);
        // Copied under the lock, so a later change to the test settings does not touch a transfer
        // already set up.
        ca_file = transport.ca_file;
        const std::string host = lower_ascii(url_host(request.url).value_or(""));
        bool mapped = false;
        for (const auto& entry : transport.resolve) {
            if (!append(resolve, entry)) return util::fail("the HTTP client could not be created");
            mapped = mapped || entry.starts_with(host + ":");
        }
        // The first match wins, so a route for one name has to be added before a "*." route that
        // also covers it.
        for (const auto& route : transport.routes) {
            if (!route_matches(route, host)) continue;
            if (!append(connect_to, fmt::format("{}::127.0.0.1:{}", host, route.port))) {
                return util::fail("the HTTP client could not be created");
            }
            mapped = true;
            break;
        }
        // Keeps a test from reaching the real service by accident: its hosts need a mapping, while
        // other hosts may go without one.
        if (!mapped && is_service_host(host)) {
            return util::fail(
                fmt::format("refused to fetch {}: the test build has no loopback route for {}",
                            request.url, host));
        }
        if (transport.cap.count() > 0) {
            connect_timeout = std::min(connect_timeout, transport.cap);
            // A total of zero means no limit, so a plain min would keep it at zero; the cap takes
            // its place instead.
            total_timeout =
                total_timeout.count() > 0 ? std::min(total_timeout, transport.cap) : transport.cap;
            // Rounded up to whole seconds: 200 ms gives (200 + 999) / 1000 = 1 and 1500 ms gives
            // 2. Rounding down would turn 200 ms into 0, which switches libcurl's stall check off.
            const long cap_seconds =
                std::max(1L, static_cast<long>((transport.cap.count() + 999) / 1000));
            stall_seconds = std::min(stall_seconds, cap_seconds);
        }
    }
#endif

    CURL* h = easy.get();
    sink.easy = h;
    char* error = transfer.error;
    CURLcode set = CURLE_OK;
    // After the first failure the remaining options are skipped, so set holds the error that
    // mattered. curl_easy_setopt is variadic and cannot convert its argument, which is why numbers
    // are passed as long or curl_off_t.
    auto option = [&](CURLoption opt, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(h, opt, value);
    };
    option(CURLOPT_ERRORBUFFER, error);
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "https");
    // Covers the addresses a server sends in redirects, which check_request does not see: one that
    // leads to http ends the transfer.
    option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    option(CURLOPT_MAXREDIRS, 10L);
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Through a proxy, only the service's own answer counts: the proxy's
    // reply to CONNECT is neither a status line nor headers of it.
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Keeps libcurl from using signals for timeouts, which would disturb a process that runs
    // requests in several threads.
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_SHARE, share.get());
    if (options.cookies) option(CURLOPT_COOKIEFILE, "");
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (total_timeout.count() > 0) {
        option(CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
    }
    // Together with the next option: less than 1 byte per second for stall_seconds ends the
    // transfer. A slow download that keeps moving is left to the total timeout, if there is one.
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, stall_seconds);
    // A declared length over the cap ends the transfer before the body.
    option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    if (headers) option(CURLOPT_HTTPHEADER, headers.get());
    if (resolve) option(CURLOPT_RESOLVE, resolve.get());
    if (connect_to) option(CURLOPT_CONNECT_TO, connect_to.get());
#ifdef TESSAROND_TEST_BUILD
    if (!ca_file.empty()) option(CURLOPT_CAINFO, ca_file.c_str());
#endif
    switch (request.method) {
        case Method::get:
            option(CURLOPT_HTTPGET, 1L);
            break;
        case Method::post:
        case Method::put:
        case Method::patch:
        case Method::delete_:
            // The body options below already make the request a POST; the other methods use the
            // same path and only replace the name sent.
            if (request.method != Method::post)
                option(CURLOPT_CUSTOMREQUEST, method_name(request.method));
            // A DELETE without a body sends no length or content type, whereas an empty POST, PUT
            // or PATCH still declares a length of 0.
            if (request.method != Method::delete_ || !request.body.empty()) {
                // With the size given, libcurl does not look for a terminating zero, so a body may
                // contain zero bytes. The body is not copied, so the request must live until the
                // transfer ends.
                option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                option(CURLOPT_POSTFIELDS, request.body.data());
            }
            break;
    }
    option(CURLOPT_WRITEFUNCTION, on_body);
    option(CURLOPT_WRITEDATA, &sink);
    option(CURLOPT_HEADERFUNCTION, on_header);
    option(CURLOPT_HEADERDATA, &sink);
    if (set != CURLE_OK) {
        return util::fail(
            fmt::format("the HTTP client could not be set up: {}", curl_easy_strerror(set)));
    }

    return {};
}

// Turns what the callbacks left in the sink, the status and libcurl's code into one result. The
// order of the tests matters: a stop made by on_body also comes back as an error code, so the
// specific causes are looked at before the code itself.
util::Result<Response> Client::Shared::finish(const Request& request, Transfer& transfer,
                                              CURLcode code) {
    Sink& sink = transfer.sink;
    // Also done after a failed transfer. The return value is not needed, because a failure is left
    // in write_error and read below.
    if (sink.fd >= 0) end_file_bytes(sink);
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A status of 0 means that no answer came, which is a transport error and not a refusal.
    const bool refused = sink.fd >= 0 && status != 0 && (status < 200 || status >= 300);
    if (refused && (sink.side_cut || code == CURLE_FILESIZE_EXCEEDED)) {
        // Told by its status whatever its size: the body kept is its start.
        Response response;
        response.status = status;
        response.headers = std::move(sink.headers);
        response.body = std::move(sink.memory);
        return response;
    }
    // Catches both ways of being too large: too_large when the bytes that arrived passed the
    // limit, the code when the declared length already did.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return util::fail(fmt::format("the answer of {} is too large", request.url));
    }
    if (sink.write_error != 0) {
        if (sink.progress != nullptr) {
            sink.progress->write_failed = true;
            sink.progress->write_error = sink.write_error;
        }
        return util::fail(fmt::format("cannot write the answer of {}: {}", request.url,
                                      std::strerror(sink.write_error)));
    }
    if (code != CURLE_OK) {
        return util::fail(
            fmt::format("error sending request for url ({}): {}", request.url,
                        transfer.error[0] ? transfer.error : curl_easy_strerror(code)));
    }
    // For a 2xx answer streamed to a file the body here is empty, as its bytes are in the file.
    Response response;
    response.status = status;
    response.headers = std::move(sink.headers);
    response.body = std::move(sink.memory);
    return response;
}

util::Result<Response> Client::Shared::perform(const Request& request, Sink sink) const {
    // Its options point into it: it stays where it is made.
    auto transfer = std::make_unique<Transfer>();
    transfer->sink = std::move(sink);
    TRY_STATUS(setup(request, *transfer));
    const CURLcode code = curl_easy_perform(transfer->easy.get());
    return finish(request, *transfer, code);
}

// Runs all requests side by side on the calling thread. The three vectors share one index, so
// answer i belongs to request i, and a request that fails does not stop the others.
std::vector<util::Result<Response>> Client::Shared::perform_all(
    std::span<const Request> requests) const {
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<std::optional<util::Result<Response>>> done(requests.size());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto transfer = std::make_unique<Transfer>();
        transfer->sink.limit = requests[i].max_body_bytes;
        if (auto ready = setup(requests[i], *transfer); !ready) {
            done[i] = std::unexpected(std::move(ready).error());
        } else if (!multi || curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
            done[i] = util::fail("the HTTP client could not be created");
        } else {
            transfer->added = true;
        }
        // Added even when setup failed, to keep the indexes in step with requests.
        transfers.push_back(std::move(transfer));
    }
    int running = 0;
    CURLMcode step = CURLM_OK;
    if (multi) {
        do {
            step = curl_multi_perform(multi.get(), &running);
            // Waits for network activity for up to 1000 ms instead of spinning; activity on a
            // socket ends the wait early.
            if (step == CURLM_OK && running > 0)
                step = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        } while (step == CURLM_OK && running > 0);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            for (std::size_t i = 0; i < transfers.size(); ++i) {
                // Messages come in the order the transfers ended, so each is matched by its
                // handle. A transfer whose setup failed before it had a handle holds null and
                // matches none.
                if (transfers[i]->easy.get() == message->easy_handle) {
                    transfers[i]->code = message->data.result;
                    transfers[i]->ended = true;
                }
            }
        }
    }
    std::vector<util::Result<Response>> answers;
    answers.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Transfer& transfer = *transfers[i];
        // Already filled when the request could not be set up or added; that first error is kept.
        if (!done[i]) {
            // A transfer that was added but not reported as done means that the multi handle
            // itself failed, and step holds the reason.
            done[i] = transfer.ended
                          ? finish(requests[i], transfer, transfer.code)
                          : util::fail(fmt::format("error sending request for url ({}): {}",
                                                   requests[i].url, curl_multi_strerror(step)));
        }
        // Has to happen before the transfer is destroyed, since an easy handle must leave its
        // multi handle before it is freed, and after finish, which still reads the status from it.
        if (transfer.added) curl_multi_remove_handle(multi.get(), transfer.easy.get());
        answers.push_back(std::move(*done[i]));
    }
    return answers;
}

std::vector<util::Result<Response>> Client::fetch_all(std::span<const Request> requests) const {
    CHECK(shared_);
    return shared_->perform_all(requests);
}

util::Result<Response> Client::fetch(const Request& request) const {
    CHECK(shared_);
    Sink sink;
    sink.limit = request.max_body_bytes;
    return shared_->perform(request, std::move(sink));
}

// For callers that need only the result: the progress is recorded in a local and dropped.
util::Result<Response> Client::fetch_to(const Request& request, int fd) const {
    StreamProgress progress;
    return fetch_to(request, fd, progress);
}

util::Result<Response> Client::fetch_to(const Request& request, int fd,
                                        StreamProgress& progress) const {
    CHECK(shared_);
    Sink sink;
    sink.progress = &progress;
    sink.fd = fd;
    // Must go with fd: the writing functions use disk without testing it whenever a body goes to a
    // descriptor.
    sink.disk.emplace(fd);
    sink.limit = request.max_body_bytes;
    // The smaller of the two: a request limited to 100 KiB keeps at most 100 KiB of an error page,
    // one limited to 1 GiB keeps 1 MiB.
    sink.side_limit = std::min(request.max_body_bytes, kMaxSideBodyBytes);
    return shared_->perform(request, std::move(sink));
}

util::Result<Response> Client::fetch_to(const Request& request,
                                        const std::filesystem::path& path) const {
    // A new file beside the target, so that the rename stays on one file system.
    const std::string prefix = "." + path.filename().string() + ".part-";
    auto pending = platform::PendingReplace::open(
        path, {.mode = 0600, .through_symlink = false, .temp_prefix = prefix});
    if (!pending) {
        return util::fail(fmt::format("cannot create a file beside {}: {}", path.string(),
                                      pending.error().text()));
    }
    TRY_ASSIGN(auto response, fetch_to(request, pending->descriptor()));
    // An answer that is not 2xx returns before the commit, as a result and not an error: the
    // caller must look at the status to know whether the file was saved.
    if (response.status < 200 || response.status >= 300) return response;
    // By now fetch_to has written and flushed the whole body, so a cut or failed download does not
    // get this far.
    if (auto committed = pending->commit(); !committed) {
        return util::fail(
            fmt::format("cannot save {}: {}", path.string(), committed.error().text()));
    }
    return response;
}

// Uses libcurl's own parser, so the host found is the one a transfer would use. Text that does not
// parse, including an address without a scheme, gives no value.
std::optional<std::string> url_host(std::string_view url) {
    struct UrlFree {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    struct TextFree {
        void operator()(char* text) const { curl_free(text); }
    };
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) return std::nullopt;
    // A view need not end in a zero, which curl_url_set expects.
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    // Takes ownership before the copy, so the text is freed even if building the string throws.
    std::unique_ptr<char, TextFree> host(raw);
    return std::string(host.get());
}

// Returns the first match, so a header sent several times has to be read from headers. An empty
// value is a header that was sent empty; no value means it was not there.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (ascii_iequal(header.name, name)) return header.value;
    }
    return std::nullopt;
}

#ifdef TESSAROND_TEST_BUILD
namespace testing {

void trust_ca_file(std::string path) {
    auto& transport = test_transport();
    std::lock_guard lock(transport.mutex);
    transport.ca_file = std::move(path);
}

void map_to_loopback(std::string host, std::uint16_t port) {
    auto& transport = test_transport();
    std::lock_guard lock(transport.mutex);
    transport.resolve.push_back(fmt::format("{}:{}:127.0.0.1", host, port));
}

// Sends the host on any port to the given loopback port, and also accepts "*.name" for the names
// under name.
void route_to_loopback(std::string host, std::uint16_t port) {
    auto& transport = test_transport();
    std::lock_guard lock(transport.mutex);
    add_route(transport, std::move(host), port);
}

void cap_timeouts(std::chrono::milliseconds cap) {
    auto& transport = test_transport();
    std::lock_guard lock(transport.mutex);
    transport.cap = cap;
}

// Also drops what came from the environment, which is not read again in this process.
void reset() {
    auto& transport = test_transport();
    std::lock_guard lock(transport.mutex);
    transport.ca_file.clear();
    transport.resolve.clear();
    transport.routes.clear();
    transport.cap = std::chrono::milliseconds(0);
}

}  // namespace testing
#endif

}  // namespace http
