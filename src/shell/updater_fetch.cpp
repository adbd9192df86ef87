// The updater's network side: https only, peer and host verification always
// on (both are the HTTP module's rules), one client per request.

#include <fmt/format.h>

#include "http/http.h"
#include "shell/updater.h"

namespace shell::updater {
namespace {

// A manifest may take up to 1 MiB and a package up to 1 GiB; fetch hands the figure on as
// max_body_bytes, so a larger package needs the second limit raised.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 1u << 30;

// The caller decides on redirects: check refuses them for the manifest, while download allows them
// for the package address.
util::Result<http::Response> fetch(const std::string& url, std::size_t limit,
                                   bool follow_redirects) {
    TRY_ASSIGN(auto client, http::Client::create());
    return client.fetch({
        .url = url,
        .headers = {{"Accept", "application/json"}},
        // A stalled server must not leave the update notice spinning for ever.
        .connect_timeout = std::chrono::seconds(30),
        .stall_timeout = std::chrono::seconds(60),
        .max_body_bytes = limit,
        .follow_redirects = follow_redirects,
    });
}

}  // namespace

util::Result<std::optional<UpdateOffer>> check(const std::vector<std::string>& endpoints,
                                               std::string_view current,
                                               std::string_view platform) {
    if (endpoints.empty()) return util::fail("the updater has no endpoint");
    util::Error last("the updater has no endpoint");
    // Endpoints are tried in order. A failed request or an unexpected status moves on to the next,
    // but the first 200 settles the matter: if read_manifest rejects its body, that error is
    // returned and later endpoints are not asked.
    for (const auto& endpoint : endpoints) {
        auto fetched = fetch(endpoint, kMaxManifestBytes, false);
        if (!fetched) {
            last = fetched.error();
            continue;
        }
        // 204 means there is no update, which is a success with an empty offer, so the search ends
        // here.
        if (fetched->status == 204) return std::optional<UpdateOffer>();
        if (fetched->status != 200) {
            last = util::Error(
                fmt::format("the update endpoint answered with status {}", fetched->status));
            continue;
        }
        return read_manifest(fetched->body, current, platform);
    }
    // Only the error of the last endpoint tried survives.
    return std::unexpected(last);
}

// The body is returned as received; offer.signature is not looked at here, so verify_signature has
// to run on these bytes before install_package gets them.
util::Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer) {
    TRY_ASSIGN(auto fetched, fetch(offer.url, kMaxPackageBytes, true));
    if (fetched.status != 200) {
        return util::fail(
            fmt::format("la descarga del paquete de la actualización respondió con el estado {}",
                        fetched.status));
    }
    return std::vector<std::uint8_t>(fetched.body.begin(), fetched.body.end());
}

}  // namespace shell::updater
