// The readers of the backup service's replies: the body as JSON, the
// profile of a session status ("/api/v2/me") and of a device sign-in, an
// import candidate from a database's details, and the update manifest.
//
// Input: a reply body, read by every reader.
// Properties:
//  - a body that is not JSON fails with "error decoding response body: "
//    and a valid UTF-8 text;
//  - a profile has an id that is not empty (a sign-in's: trimmed, not
//    blank), its name falls back to the e-mail, it is taken from `data.user`
//    before `user`, and as the session file keeps it, it reads back the same;
//  - a candidate has a host and a user, its port is the `dbPort` text's
//    decimal value (one leading "+", at most 65535) or 3306;
//  - the manifest's version is its `version` text or this build's, an update
//    is offered exactly when it is newer, and "newer" is a strict order on
//    the versions' numbers; a version's numbers written again read the same;
//  - whatever was read writes as JSON for the page.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud.h"
#include "fuzz/fuzz_check.h"
#include "storage/storage.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using util::Json;

constexpr std::string_view kDecodeFault = "error decoding response body: ";

std::optional<std::string> text_at(const Json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const Json* object_at(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::uint16_t reference_port(const Json& settings) {
    const auto text = text_at(settings, "dbPort");
    if (!text) return 3306;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return 3306;
    }
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 5) return 3306;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value > 65535 ? 3306 : static_cast<std::uint16_t>(value);
}

// The profile as the session file keeps it, read back.
void check_stored_form(const storage::CachedProfile& profile, const char* reader) {
    const auto stored = util::parse_json(storage::cached_profile_json(profile));
    FUZZ_CHECK(stored.has_value(), "{} profile writes {}", reader,
               storage::cached_profile_json(profile));
    const auto read = storage::read_cached_profile(*stored);
    FUZZ_CHECK(read && *read == profile, "{} profile reads back otherwise: {}", reader,
               storage::cached_profile_json(profile));
}

void check_me_reply(const Json& body) {
    const auto profile = cloud::profile_from_me_reply(body);
    const Json* user = nullptr;
    if (const Json* data = object_at(body, "data"); data != nullptr && data->is_object()) {
        user = object_at(*data, "user");
    }
    if (user == nullptr) user = object_at(body, "user");
    const bool expected = user != nullptr && user->is_object() && text_at(*user, "id") &&
                          !text_at(*user, "id")->empty();
    FUZZ_CHECK(profile.has_value() == expected, "profile of {}", util::json_compact(body));
    if (!profile) return;
    FUZZ_CHECK(profile->user_id == *text_at(*user, "id"), "id of {}", util::json_compact(body));
    const auto name = text_at(*user, "name");
    FUZZ_CHECK(profile->user_name == (name && !name->empty() ? *name : profile->user_email),
               "name of {}", util::json_compact(body));
    check_stored_form(*profile, "status");
    (void)util::json_compact(
        cloud::session_status_json(cloud::session_status_from_profile(*profile, true, 1)));
}

void check_sign_in_user(const Json& user) {
    const auto profile = cloud::profile_from_user_json(user);
    const auto id = text_at(user, "id");
    FUZZ_CHECK(profile.has_value() == (id && !util::is_blank(*id)), "sign-in profile of {}",
               util::json_compact(user));
    if (!profile) return;
    FUZZ_CHECK(profile->user_id == util::trim_unicode(*id) && !profile->user_id.empty(),
               "sign-in id {} of {}", fuzz::shown(profile->user_id), util::json_compact(user));
    check_stored_form(*profile, "sign-in");
}

void check_candidate(const Json& settings) {
    const auto candidate = cloud::read_import_candidate(settings, "db-1", "default");
    const auto host = text_at(settings, "dbHost");
    const auto user = text_at(settings, "dbUser");
    FUZZ_CHECK(candidate.has_value() == (host && !host->empty() && user && !user->empty()),
               "candidate of {}", util::json_compact(settings));
    const std::uint16_t port = cloud::read_service_port(settings);
    FUZZ_CHECK(port == reference_port(settings), "port {} of {}", port,
               util::json_compact(settings));
    if (!candidate) return;
    FUZZ_CHECK(candidate->port == port && candidate->host == *host && candidate->user == *user,
               "candidate of {}", util::json_compact(settings));
    (void)util::json_compact(cloud::import_candidates_json({*candidate}));
}

std::string joined(const std::vector<std::uint32_t>& parts) {
    std::string out;
    for (const std::uint32_t part : parts) out += (out.empty() ? "" : ".") + std::to_string(part);
    return out;
}

void check_versions(std::string_view a, std::string_view b) {
    const auto parts = cloud::parse_version_parts(a);
    FUZZ_CHECK(cloud::parse_version_parts(joined(parts)) == parts, "numbers of {}", fuzz::shown(a));
    FUZZ_CHECK(!cloud::is_newer_version(a, a), "{} newer than itself", fuzz::shown(a));
    FUZZ_CHECK(!(cloud::is_newer_version(a, b) && cloud::is_newer_version(b, a)),
               "{} and {} each newer", fuzz::shown(a), fuzz::shown(b));
    FUZZ_CHECK(cloud::is_newer_version(a, b) == cloud::is_newer_version(joined(parts), b),
               "{} against {} differs from its numbers", fuzz::shown(a), fuzz::shown(b));
}

void check_manifest(const Json& manifest) {
    const cloud::UpdateInfo info = cloud::read_update_manifest(manifest);
    const std::string version =
        text_at(manifest, "version").value_or(std::string(cloud::kAppVersion));
    FUZZ_CHECK(info.latest_version == version && info.current_version == cloud::kAppVersion,
               "versions of {}", util::json_compact(manifest));
    FUZZ_CHECK(info.update_available == cloud::is_newer_version(version, cloud::kAppVersion),
               "update offered for {}", util::json_compact(manifest));
    FUZZ_CHECK(!info.download_url || !info.download_url->empty(), "download address of {}",
               util::json_compact(manifest));
    check_versions(version, cloud::kAppVersion);
    if (const auto notes = text_at(manifest, "notes")) check_versions(version, *notes);
    (void)util::json_compact(cloud::update_info_json(info));
}

}  // namespace

FUZZ_TARGET {
    const cloud::Reply reply{200, {}, std::string(fuzz::text_of(data, size))};
    FUZZ_CHECK(util::validate_utf8(reply.text()).has_value(), "text of {}",
               fuzz::shown(reply.body));
    const auto body = reply.json();
    if (!body) {
        const std::string& message = body.error().message();
        FUZZ_CHECK(message.starts_with(kDecodeFault) && util::validate_utf8(message),
                   "fault {} for {}", fuzz::shown(message), fuzz::shown(reply.body));
        return 0;
    }
    check_me_reply(*body);
    check_sign_in_user(*body);
    if (const Json* user = object_at(*body, "user")) check_sign_in_user(*user);
    check_candidate(*body);
    check_manifest(*body);
    return 0;
}
