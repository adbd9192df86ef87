// What the stored sign-in is worth: the session status with its profile
// refreshed from the service, and the check of a token.

#include <fmt/format.h>

#include "cloud/cloud.h"
#include "util/text.h"

namespace cloud {
namespace {

// How a refresh of the profile ended.
enum class Refresh { profile, rejected, unavailable };

// The default kind lets fetch_profile write `return {}` for any inconclusive end. The profile
// means something only when kind is Refresh::profile.
struct RefreshOutcome {
    Refresh kind = Refresh::unavailable;
    storage::CachedProfile profile;
};

// Asks the service who the token belongs to. Just one answer counts against the token; everything
// else that goes wrong is reported as unavailable, so that an outage does not sign the user out.
RefreshOutcome fetch_profile(const std::string& token) {
    auto client = Client::command();
    if (!client) return {};
    auto reply = client->send({.method = http::Method::get,
                               .path = "/api/v2/me",
                               .headers = {bearer(token), accept_json()}});
    if (!reply) return {};
    // Tested before the general failure, because get_session deletes the stored session on this
    // result. A 403 or a 500 falls through to the next line and leaves the session in place.
    if (reply->status == 401) return {.kind = Refresh::rejected, .profile = {}};
    if (!reply->success()) return {};
    auto body = reply->json();
    if (!body) return {};
    std::optional<storage::CachedProfile> profile = profile_from_me_reply(*body);
    if (!profile) return {};
    return {.kind = Refresh::profile, .profile = std::move(*profile)};
}

// Builds the status from what is stored, without the network. A session saved without a profile
// still yields a status, with its token flag and expiry.
SessionStatus status_of(const storage::DesktopSession& session, bool has_api_token) {
    return session.profile
               ? session_status_from_profile(*session.profile, has_api_token, session.expires_at)
               : session_status_without_profile(has_api_token, session.expires_at);
}

}  // namespace

// Marks the status as available because a profile is at hand. The token flag and the expiry belong
// to the session and not to the profile, so the caller passes them in.
SessionStatus session_status_from_profile(const storage::CachedProfile& profile, bool has_api_token,
                                          std::uint64_t expires_at) {
    SessionStatus status;
    status.available = true;
    status.user_id = profile.user_id;
    status.user_email = profile.user_email;
    status.user_name = profile.user_name;
    status.user_avatar = profile.user_avatar;
    status.discord_avatar = profile.discord_avatar;
    status.discord_linked = profile.discord_linked;
    status.has_api_token = has_api_token;
    status.expires_at = expires_at;
    return status;
}

// Leaves `available` and the user fields at their defaults.
SessionStatus session_status_without_profile(bool has_api_token, std::uint64_t expires_at) {
    SessionStatus status;
    status.has_api_token = has_api_token;
    status.expires_at = expires_at;
    return status;
}

util::Json session_status_json(const SessionStatus& status) {
    util::Json object = util::Json::object();
    // An absent value leaves its key out altogether instead of writing null, so a reader has to
    // test for the key.
    auto optional = [&](const char* key, const std::optional<std::string>& value) {
        if (value) object[key] = *value;
    };
    object["available"] = status.available;
    optional("user_id", status.user_id);
    optional("user_email", status.user_email);
    optional("user_name", status.user_name);
    optional("user_avatar", status.user_avatar);
    optional("discord_avatar", status.discord_avatar);
    object["discord_linked"] = status.discord_linked;
    object["has_api_token"] = status.has_api_token;
    object["expires_at"] = status.expires_at;
    return object;
}

// Accepts two shapes of reply, {"data": {"user": {...}}} and {"user": {...}}. The nested one wins,
// and the root is tried whenever `data` is missing, is no object or has no `user`.
std::optional<storage::CachedProfile> profile_from_me_reply(const util::Json& reply) {
    const util::Json* user = nullptr;
    if (const util::Json* data = member(reply, "data"); data != nullptr && data->is_object()) {
        user = member(*data, "user");
    }
    if (user == nullptr) user = member(reply, "user");
    if (user == nullptr || !user->is_object()) return std::nullopt;

    storage::CachedProfile profile;
    profile.user_id = text_member(*user, "id").value_or("");
    // A profile without an id identifies nobody and is refused; fetch_profile then reports it as
    // unavailable and the stored profile stays in use.
    if (profile.user_id.empty()) return std::nullopt;
    profile.user_email = text_member(*user, "email").value_or("");
    const std::optional<std::string> name = text_member(*user, "name");
    // A missing name and an empty one are treated alike: the e-mail stands in, which is why it has
    // to be read first.
    profile.user_name = name && !name->empty() ? *name : profile.user_email;
    profile.user_avatar = text_member(*user, "displayAvatarUrl");
    profile.discord_avatar = text_member(*user, "discordAvatarUrl");
    profile.discord_linked = flag_member(*user, "discordLinked").value_or(false);
    return profile;
}

// Returns nothing when no session is stored or when the service has rejected its token. Otherwise
// it returns the freshest status it can get, which may mean a request to the service and a change
// to the stored session.
std::optional<SessionStatus> get_session() {
    std::optional<storage::DesktopSession> session = storage::load_session();
    if (!session) return std::nullopt;
    const bool has_api_token = session->api_token && !util::is_blank(*session->api_token);
    // Without a usable token there is nothing to ask the service with, so the stored data is the
    // answer. A token of blanks counts as none.
    if (!has_api_token) return status_of(*session, false);

    const std::string token = *session->api_token;
    RefreshOutcome refreshed = fetch_profile(token);
    switch (refreshed.kind) {
        case Refresh::profile: {
            // The renewed session keeps the old expiry: refreshing the profile does not prolong
            // the sign-in.
            storage::DesktopSession renewed{token, refreshed.profile, session->expires_at};
            // Kept only while the file still holds this token: a sign-out or
            // a new sign-in made while the request was out stays as it is.
            // A failed save is not the answer's concern.
            (void)storage::save_session_if_token(renewed, token);
            return session_status_from_profile(refreshed.profile, true, session->expires_at);
        }
        // The deletion is tied to the token that was rejected, so a new sign-in made during the
        // request is not removed with it.
        case Refresh::rejected:
            (void)storage::delete_session_if_token(token);
            return std::nullopt;
        case Refresh::unavailable:
            break;
    }
    // Reached when the service could not give a clear answer: the stored profile is shown, with
    // the token still reported as present.
    return status_of(*session, true);
}

// Checks a token given by the caller and neither reads nor changes the stored session. A request
// for the databases serves as the test, so the token must be allowed to list them; the content of
// a successful reply is not read.
util::Result<std::string> test_token(std::string_view token) {
    TRY_ASSIGN(Client client, Client::command());
    auto reply = client.send({.method = http::Method::get,
                              .path = "/api/v2/databases",
                              .headers = {bearer(token), accept_json()}});
    if (!reply) return std::unexpected(network_error(kNetworkError, reply.error()));
    if (reply->success()) return std::string("OK");
    // 401 and 403 get texts of their own because the user can act on them; other statuses are
    // reported by number and phrase.
    if (reply->status == 401) return util::fail("Token inválido o sin permisos suficientes (401)");
    if (reply->status == 403) {
        return util::fail(
            "Acceso denegado (403). Verifica que el token tenga los permisos correctos.");
    }
    return util::fail(
        fmt::format("Error del servidor: {} {}", reply->status, reason_phrase(reply->status)));
}

}  // namespace cloud
