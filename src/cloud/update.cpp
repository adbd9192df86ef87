// The update check: which version the service offers, against this one.

#include <algorithm>

#include "cloud/cloud.h"

namespace cloud {

// Fetches the update manifest and compares the version it offers with kAppVersion.
// check_for_update sends the request and parses the reply, read_update_manifest fills an
// UpdateInfo from it, and is_newer_version decides, number by number, whether the offer counts.
// update_info_json turns the outcome into JSON, with a null download_url when no URL was found.
util::Json update_info_json(const UpdateInfo& info) {
    util::Json object = util::Json::object();
    object["current_version"] = info.current_version;
    object["latest_version"] = info.latest_version;
    object["update_available"] = info.update_available;
    object["notes"] = info.notes;
    object["download_url"] = info.download_url ? util::Json(*info.download_url) : util::Json();
    object["mandatory"] = info.mandatory;
    return object;
}

// A piece that is not a plain decimal number is dropped, not read as zero, so later pieces move
// up: "1.x.3" gives {1, 3}. One leading plus is accepted.
std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
    std::vector<std::uint32_t> parts;
    while (true) {
        const std::size_t dot = version.find('.');
        std::string_view piece = version.substr(0, dot);
        if (!piece.empty() && piece != "+" && piece != "-") {
            if (piece.starts_with('+')) piece.remove_prefix(1);
            std::uint64_t value = 0;
            const bool number = !piece.empty() && std::ranges::all_of(piece, [&](char c) {
                if (c < '0' || c > '9') return false;
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                // Stopping at the first value above UINT32_MAX keeps the sum from wrapping and the
                // cast below from losing bits.
                return value <= UINT32_MAX;
            });
            if (number) parts.push_back(static_cast<std::uint32_t>(value));
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would read the last
        // piece forever.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer_version(std::string_view a, std::string_view b) {
    const std::vector<std::uint32_t> left = parse_version_parts(a);
    const std::vector<std::uint32_t> right = parse_version_parts(b);
    const std::size_t places = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < places; ++i) {
        // Missing places count as 0, so "1.2" equals "1.2.0" and is older than "1.2.1".
        const std::uint32_t x = i < left.size() ? left[i] : 0;
        const std::uint32_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

UpdateInfo read_update_manifest(const util::Json& manifest) {
    UpdateInfo info;
    info.current_version = std::string(kAppVersion);
    // Without a version the manifest falls back to the running one, which compares equal and so
    // offers no update.
    info.latest_version = text_member(manifest, "version").value_or(std::string(kAppVersion));
    info.update_available = is_newer_version(info.latest_version, info.current_version);
    info.notes = text_member(manifest, "notes").value_or("");
    info.mandatory = is_true(manifest, "mandatory");
    if (const util::Json* platforms = member(manifest, "platforms")) {
        if (const util::Json* entry = member(*platforms, platform::kUpdatePlatformKey)) {
            std::optional<std::string> url = text_member(*entry, "url");
            // An empty URL is left unset, like a missing one; update_available does not depend on
            // it.
            if (url && !url->empty()) info.download_url = std::move(url);
        }
    }
    return info;
}

util::Result<UpdateInfo> check_for_update() {
    TRY_ASSIGN(Client client, Client::update());
    TRY_ASSIGN(Reply reply,
               client.send({.method = http::Method::get, .path = "/api/app/sql/update/latest"}));
    // The manifest is read whatever the status: an error page that is JSON
    // without a version offers no update.
    TRY_ASSIGN(util::Json manifest, reply.json());
    return read_update_manifest(manifest);
}

}  // namespace cloud
