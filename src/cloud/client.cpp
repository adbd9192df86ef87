// The service's address, the device name, the client profiles and the
// reading of replies.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "cloud/cloud.h"
#include "platform/process.h"
#include "util/text.h"

namespace cloud {
namespace {

constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kDeviceNameFallback = "PC Windows";

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           util::to_lower_ascii(text.substr(0, prefix.size())) == prefix;
}

std::string default_base_url() { return std::string(kHttpsScheme) + TESSAROND_SERVICE_DOMAIN; }

// The authority of an https address: what stands between "https://" and the
// first "/", "?" or "#".
std::string_view authority_of(std::string_view url) {
    // The scheme must have been checked before this call: the first eight characters are cut
    // unseen, and substr throws when the url is shorter than that.
    const std::string_view rest = url.substr(kHttpsScheme.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

// Characters on which URL parsers read an authority differently (user
// parts, escapes, the backslash that some take for a slash), or that no
// host holds. An empty one is no authority: libcurl skips the slashes after
// "https://" and reads its authority from what follows them.
bool is_plain_authority(std::string_view authority) {
    return !authority.empty() && std::ranges::none_of(authority, [](char c) {
        // Through a signed char, bytes from 0x80 up would be negative and count as control
        // characters. As unsigned they pass here, and the host comparison decides about them.
        const auto u = static_cast<unsigned char>(c);
        return c == '\\' || c == '@' || c == '%' || u <= 0x20 || u == 0x7f;
    });
}

bool is_service_host(std::string_view host) {
    const std::string domain = util::to_lower_ascii(TESSAROND_SERVICE_DOMAIN);
    const std::string lower = util::to_lower_ascii(host);
    if (lower == domain) return true;
    // The byte before the domain must be a dot, or a longer name with the same ending would pass.
    // With the domain "example.com" (11 characters), "api.example.com" has 15, and index 15 - 11 -
    // 1 = 3 is the dot; "badexample.com" has a "d" at index 2 and is refused. The size test keeps
    // that index in range and asks for at least one character before the dot.
    return lower.size() > domain.size() + 1 && lower.ends_with(domain) &&
           lower[lower.size() - domain.size() - 1] == '.';
}

// An environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    if (!util::validate_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Unlike environment_text, this passes an empty value on; base_url_from finds no scheme in it and
// keeps the default.
std::optional<std::string> configured_base_url() {
    const char* value = std::getenv("TESSAROND_API_URL");
    if (value == nullptr || !util::validate_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool names_header(const std::vector<http::Header>& headers, std::string_view name) {
    const std::string lower = util::to_lower_ascii(name);
    return std::ranges::any_of(headers, [&](const http::Header& header) {
        return util::to_lower_ascii(header.name) == lower;
    });
}

util::Result<std::string> sign_in_user_agent() {
    // sign_in and download call this function before anything else, so a refused device name ends
    // them before an HTTP client is made.
    const std::string device = device_display_name();
    // libcurl would send the name as it is: a line break in it would end
    // the header and begin another.
    if (!is_header_value(device)) return util::fail("invalid header value in device name");
    return fmt::format("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tessarond-Desktop/{} ({})",
                       kAppVersion, device);
}

util::Result<http::Client> make_client(bool cookies) {
    return http::Client::create({.cookies = cookies});
}

}  // namespace

// ------------------------------------------------------------------ address

std::string base_url_from(std::optional<std::string_view> configured) {
    // The default stands unless every test below passes, so each way of failing ends in the same
    // result without a branch of its own.
    std::string chosen = default_base_url();
    if (configured) {
        const std::string_view trimmed = util::trim_unicode(*configured);
        // The order matters: authority_of relies on the scheme having been found, and && keeps it
        // from running otherwise.
        if (starts_with_ascii_ci(trimmed, kHttpsScheme) &&
            is_plain_authority(authority_of(trimmed))) {
            // The host as libcurl reads it, since libcurl is what connects.
            const std::optional<std::string> host = http::url_host(trimmed);
            // The whole trimmed value is taken, not only the host that was tested, so its port,
            // path and letter case survive.
            if (host && is_service_host(*host)) chosen = std::string(trimmed);
        }
    }
    while (chosen.ends_with('/')) chosen.pop_back();
    return chosen;
}

// The temporary string lives until the call has returned, and the result is a string of its own,
// so the view passed in does not outlast its text.
std::string cloud_base_url() { return base_url_from(configured_base_url()); }

// The two parts are joined as they are: `path` has to bring its leading "/", and ids in it must
// have gone through path_segment already.
std::string cloud_url(std::string_view path) { return cloud_base_url() + std::string(path); }

std::string path_segment(std::string_view value) {
    // "." and ".." are dot segments that libcurl would resolve away.
    if (value == ".") return "%2E";
    // Only a value that is nothing but dots of this kind is special; in "a..b" or "..." the dots
    // are unreserved and pass unchanged below.
    if (value == "..") return "%2E%2E";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // The byte is formatted as a number further down, so it must be unsigned: 0xC3 gives
        // "%C3", while a signed char would give "-3D" after the percent sign. The two UTF-8 bytes
        // of "é" become "%C3%A9".
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                                (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", u);
        }
    }
    return out;
}

// -------------------------------------------------------------- device name

std::optional<std::string> computer_name() {
    // The environment is asked first, so the `hostname` program is started only when neither
    // variable gives a usable name.
    if (auto name = environment_text("COMPUTERNAME")) return name;
    if (auto name = environment_text("HOSTNAME")) return name;
    const std::optional<std::string> output = platform::program_output("hostname");
    if (!output || !util::validate_utf8(*output)) return std::nullopt;
    // A program's output usually ends in a line break, which is_header_value would refuse in the
    // device name.
    const std::string_view trimmed = util::trim_unicode(*output);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string device_display_name() {
    // Nothing is cached: each call looks the name up again and may start the `hostname` program
    // again.
    return computer_name().value_or(std::string(kDeviceNameFallback));
}

bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        // The unsigned value lets the bytes of UTF-8 names through: "José" passes, while "PC\r\nX"
        // is refused. An empty value passes too.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// ----------------------------------------------------------------- requests

http::Header bearer(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}
http::Header accept_json() { return {"Accept", "application/json"}; }
http::Header content_json() { return {"Content-Type", "application/json"}; }

std::string body_text(const Body& body) {
    // The arguments ask for compact text with non-ASCII characters left as UTF-8. The replace
    // handler puts U+FFFD for invalid UTF-8, where the default handler would throw out of the
    // function that sends the request.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

util::Result<util::Json> Reply::json() const {
    try {
        return util::Json::parse(body);
    } catch (const util::Json::exception& error) {
        std::string_view what = error.what();
        // The library's "[json.exception.parse_error.101] " tag says nothing
        // to a reader of the message.
        if (what.starts_with("[json.exception.")) {
            // Both characters of "] " are skipped, so the message starts at its first word; if
            // they are not found, it is kept whole.
            const std::size_t end = what.find("] ");
            if (end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        // The parser's message can quote the bytes it last read, which need not be valid UTF-8.
        // `what` points into `error`, so the text is copied before the handler ends.
        return util::fail("error decoding response body: " + util::utf8_lossy(what));
    }
}

std::string Reply::text() const { return util::utf8_lossy(body); }

util::Result<Client> Client::command() {
    TRY_ASSIGN(http::Client client, make_client(false));
    return Client(std::move(client), fmt::format("Tessarond-SQL-Client/{}", kAppVersion), {},
                  std::chrono::seconds(15));
}

util::Result<Client> Client::sign_in() {
    TRY_ASSIGN(std::string user_agent, sign_in_user_agent());
    TRY_ASSIGN(http::Client client, make_client(true));
    // These headers are defaults only: prepare leaves one out when the request carries a header of
    // the same name.
    return Client(std::move(client), std::move(user_agent),
                  {{"X-Tessarond-Device", device_display_name()},
                   {"X-Tessarond-Version", std::string(kAppVersion)}},
                  std::chrono::seconds(20));
}

util::Result<Client> Client::download() {
    TRY_ASSIGN(std::string user_agent, sign_in_user_agent());
    TRY_ASSIGN(http::Client client, make_client(false));
    return Client(std::move(client), std::move(user_agent),
                  {{"X-Tessarond-Device", device_display_name()},
                   {"X-Tessarond-Version", std::string(kAppVersion)}},
                  std::chrono::seconds(600));
}

util::Result<Client> Client::device() {
    TRY_ASSIGN(http::Client client, make_client(false));
    return Client(std::move(client), fmt::format("Tessarond-SQL-Device/{}", kAppVersion), {},
                  std::chrono::seconds(12));
}

util::Result<Client> Client::update() {
    TRY_ASSIGN(http::Client client, make_client(false));
    // With no user agent stored, prepare adds no User-Agent header.
    return Client(std::move(client), std::nullopt, {}, std::chrono::seconds(10));
}

http::Request Client::prepare(const Request& request) const {
    http::Request out;
    out.method = request.method;
    out.url = cloud_url(request.path);
    if (user_agent_) out.headers.push_back({"User-Agent", *user_agent_});
    for (const auto& header : defaults_) {
        // Names are compared without regard to case, so a request's "x-tessarond-version" replaces
        // the default instead of being sent beside it.
        if (!names_header(request.headers, header.name)) out.headers.push_back(header);
    }
    out.headers.insert(out.headers.end(), request.headers.begin(), request.headers.end());
    if (request.body) {
        // This looks at the merged list, so it has to follow the insertion above; otherwise a
        // request's own Content-Type would be missed and the header sent twice.
        if (!names_header(out.headers, "Content-Type")) out.headers.push_back(content_json());
        out.body = body_text(*request.body);
    }
    // libcurl's own "Accept: */*" goes out only where a request names none,
    // and no request of the service's asks for it.
    if (!names_header(out.headers, "Accept")) out.omitted_headers.push_back("Accept");
    // The profile's one duration serves as all three limits, so a slow connection uses up the same
    // total as the transfer.
    out.connect_timeout = timeout_;
    out.stall_timeout = timeout_;
    out.total_timeout = timeout_;
    out.max_body_bytes = kMaxReplyBytes;
    // A 3xx status comes back to the caller, for whom success() is false, and the request's bearer
    // token is not carried on to the redirect's target.
    out.follow_redirects = false;
    return out;
}

util::Result<Reply> Client::send(const Request& request) const {
    TRY_ASSIGN(http::Response response, client_.fetch(prepare(request)));
    // The status is not judged here: a 404 is a value, not an error, so callers must test
    // success() as well as the result.
    return Reply{response.status, std::move(response.headers), std::move(response.body)};
}

std::vector<util::Result<Reply>> Client::send_all(const std::vector<Request>& requests) const {
    std::vector<http::Request> prepared;
    for (const Request& request : requests) prepared.push_back(prepare(request));
    std::vector<util::Result<Reply>> replies;
    for (auto& response : client_.fetch_all(prepared)) {
        // A failed transfer fills its own place in the list, so the other replies keep their
        // positions and reply i still belongs to request i.
        if (!response) {
            replies.push_back(std::unexpected(std::move(response).error()));
        } else {
            replies.push_back(
                Reply{response->status, std::move(response->headers), std::move(response->body)});
        }
    }
    return replies;
}

// The IANA registry of status codes, without the unused ones.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(long status) {
    const auto* found =
        std::ranges::find(kReasonPhrases, status, &std::pair<long, std::string_view>::first);
    // Both results view static text and stay valid for good; 404 gives "Not Found", and 418, which
    // is not in the table, gives "".
    return found == std::end(kReasonPhrases) ? std::string_view() : found->second;
}

util::Error network_error(std::string_view prefix, const util::Error& failure) {
    return util::Error(std::string(prefix) + failure.message(), failure);
}

// ------------------------------------------------------------------ session

util::Result<std::string> require_cloud_session(const std::optional<std::string>& token) {
    if (token) {
        const std::string_view trimmed = util::trim_unicode(*token);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // A blank argument gets here just as a missing one does, so passing "  " falls back to the
    // stored session.
    if (std::optional<storage::DesktopSession> session = storage::load_session()) {
        if (session->api_token && !util::is_blank(*session->api_token)) {
            return *session->api_token;
        }
    }
    return util::fail(std::string(kSignInRequired));
}

// ------------------------------------------------------------- reply reading

const util::Json* member(const util::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    // The pointer leads into `value` and is good only while that object lives unchanged. A member
    // holding JSON null is found, and differs from the null pointer of a missing one.
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    // The type is tested first because get would throw on a number or a null; here they simply
    // count as absent.
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> flag_member(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    if (found == nullptr || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

bool is_true(const util::Json& value, std::string_view key) {
    // Missing, of another type and false all look alike here, as do 1 and "true"; flag_member
    // keeps absent and false apart.
    return flag_member(value, key).value_or(false);
}

std::uint64_t unix_now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A clock set before 1970 gives a negative count, and casting -1 would turn it into
    // 18446744073709551615, a time far in the future.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace cloud
