// The updater's network side: one libcurl handle per request, peer and host
// verification always on, https only.

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "shell/updater.h"

namespace shell::updater {
namespace {

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 1u << 30;

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::size_t limit = 0;
    bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->bytes.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    sink->bytes.insert(sink->bytes.end(), data, data + n);
    return n;
}

struct Fetched {
    long status = 0;
    std::vector<std::uint8_t> body;
};

util::Result<Fetched> fetch(const std::string& url, std::size_t limit, bool follow_redirects) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return util::fail("the HTTP client could not be initialised");
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return util::fail("the HTTP client could not be created");
    Sink sink;
    sink.limit = limit;
    char error[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept: application/json"));
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A stalled server must not leave the update notice spinning for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(h);
    if (sink.too_large) return util::fail(fmt::format("the answer of {} is too large", url));
    if (code != CURLE_OK) {
        return util::fail(fmt::format("error sending request for url ({}): {}", url,
                                      error[0] ? error : curl_easy_strerror(code)));
    }
    Fetched fetched;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.body = std::move(sink.bytes);
    return fetched;
}

}  // namespace

util::Result<std::optional<UpdateOffer>> check(const std::vector<std::string>& endpoints, std::string_view current,
                                               std::string_view platform) {
    if (endpoints.empty()) return util::fail("the updater has no endpoint");
    util::Error last("the updater has no endpoint");
    for (const auto& endpoint : endpoints) {
        auto fetched = fetch(endpoint, kMaxManifestBytes, false);
        if (!fetched) {
            last = fetched.error();
            continue;
        }
        if (fetched->status == 204) return std::optional<UpdateOffer>();
        if (fetched->status != 200) {
            last = util::Error(fmt::format("the update endpoint answered with status {}", fetched->status));
            continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(fetched->body.data()), fetched->body.size());
        return read_manifest(text, current, platform);
    }
    return std::unexpected(last);
}

util::Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer) {
    TRY_ASSIGN(auto fetched, fetch(offer.url, kMaxPackageBytes, true));
    if (fetched.status != 200) {
        return util::fail(fmt::format("the update package download answered with status {}", fetched.status));
    }
    return std::move(fetched.body);
}

}  // namespace shell::updater
