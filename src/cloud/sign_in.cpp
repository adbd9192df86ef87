// Device sign-in: the credentials and the device's name go out, the service
// mails a code (or lets the user approve the device on the web), and the
// code is traded for the service's token.

#include <map>
#include <mutex>

#include "cloud/cloud.h"
#include "util/text.h"

namespace cloud {
namespace {

constexpr std::string_view kConfirmPath = "/api/auth/desktop/confirm";
constexpr std::string_view kVerificationFailed = "Verificación fallida";

// Holds the profiles received by desktop_initiate until desktop_confirm needs them, keyed by
// verification id. The mutex guards the map and must be held for every access. std::less<> allows
// a lookup by string_view without building a string.
struct PendingLogins {
    std::mutex mutex;
    std::map<std::string, storage::CachedProfile, std::less<>> by_verification;
};

// Created on first use, which C++ makes thread-safe, and never deleted, so it stays valid for
// threads that are still running while the program exits.
PendingLogins& pending_logins() {
    static auto* pending = new PendingLogins();
    return *pending;
}

util::Json optional_text(const std::optional<std::string>& text) {
    return text ? util::Json(*text) : util::Json(nullptr);
}

// One request serves two purposes: desktop_poll sends an empty code to ask for the state,
// desktop_confirm sends the real one. An HTTP error status is not a failure here; only a missing
// reply is, and the callers read the body for the rest.
util::Result<Reply> send_confirmation(std::string_view verification_id, std::string_view code,
                                      std::string_view network_prefix) {
    TRY_ASSIGN(Client client, Client::command());
    auto reply = client.send({.method = http::Method::post,
                              .path = std::string(kConfirmPath),
                              .headers = {content_json()},
                              .body = Body{{"code", std::string(code)},
                                           {"verification_id", std::string(verification_id)}}});
    if (!reply) return std::unexpected(network_error(network_prefix, reply.error()));
    return reply;
}

}  // namespace

// The two avatars are written as null when absent, so the object has the same keys each time.
util::Json desktop_login_start_json(const DesktopLoginStart& start) {
    util::Json object = util::Json::object();
    object["verification_id"] = start.verification_id;
    object["user_id"] = start.user_id;
    object["user_email"] = start.user_email;
    object["user_name"] = start.user_name;
    object["user_avatar"] = optional_text(start.user_avatar);
    object["discord_avatar"] = optional_text(start.discord_avatar);
    object["discord_linked"] = start.discord_linked;
    return object;
}

// Reads the user object of the sign-in replies, whose keys are `avatar` and `discord_avatar`. The
// reply read by profile_from_me_reply uses other keys for the same fields, so the two readers
// cannot replace each other.
std::optional<storage::CachedProfile> profile_from_user_json(const util::Json& user) {
    const std::optional<std::string> id = text_member(user, "id");
    // A missing or blank id gives no profile at all. A good one is stored trimmed, so " 42 "
    // becomes "42".
    if (!id || util::is_blank(*id)) return std::nullopt;
    storage::CachedProfile profile;
    profile.user_id = std::string(util::trim_unicode(*id));
    if (std::optional<std::string> email = text_member(user, "email")) {
        profile.user_email = std::string(util::trim_unicode(*email));
    }
    const std::optional<std::string> name = text_member(user, "name");
    // Falls back on the e-mail for a missing or empty name, and therefore has to follow the
    // reading of the e-mail above.
    profile.user_name = name && !name->empty() ? *name : profile.user_email;
    profile.user_avatar = text_member(user, "avatar");
    profile.discord_avatar = text_member(user, "discord_avatar");
    profile.discord_linked = flag_member(user, "discord_linked").value_or(false);
    return profile;
}

void store_pending_desktop_login(std::string verification_id, storage::CachedProfile profile) {
    auto& pending = pending_logins();
    std::lock_guard lock(pending.mutex);
    // A second start with the same verification id replaces the earlier profile instead of keeping
    // it, as a plain insert would.
    pending.by_verification.insert_or_assign(std::move(verification_id), std::move(profile));
}

// Hands the profile over and forgets it, so a second call with the same id finds nothing. Search
// and removal happen under one lock, which keeps two callers from taking the same entry.
std::optional<storage::CachedProfile> take_pending_desktop_login(std::string_view verification_id) {
    auto& pending = pending_logins();
    std::lock_guard lock(pending.mutex);
    const auto it = pending.by_verification.find(verification_id);
    if (it == pending.by_verification.end()) return std::nullopt;
    // The profile has to be moved out before the erase, which destroys the entry and makes the
    // iterator invalid.
    storage::CachedProfile profile = std::move(it->second);
    pending.by_verification.erase(it);
    return profile;
}

// First step of the sign-in. Success means that a verification has begun, not that the user is
// signed in: nothing is written to the stored session, and the profile waits in memory for
// desktop_confirm.
util::Result<DesktopLoginStart> desktop_initiate(std::string_view email,
                                                 std::string_view password) {
    TRY_ASSIGN(Client client, Client::command());
    const std::string device = device_display_name();
    auto reply = client.send({.method = http::Method::post,
                              .path = "/api/auth/desktop/initiate",
                              .headers = {content_json(),
                                          {"X-Tessarond-Device", device},
                                          {"X-Tessarond-Version", std::string(kAppVersion)}},
                              .body = Body{{"app_version", std::string(kAppVersion)},
                                           {"email", std::string(util::trim_unicode(email))},
                                           {"password", std::string(password)},
                                           {"pc_name", device}}});
    if (!reply) return std::unexpected(network_error(kNetworkError, reply.error()));
    // Has to precede the general failure branch, which would otherwise show the service's own text
    // or the generic message.
    if (reply->status == 429) {
        return util::fail("Demasiados intentos. Espera unos minutos antes de intentarlo de nuevo.");
    }
    if (!reply->success()) {
        auto body = reply->json();
        if (body) {
            if (std::optional<std::string> error = text_member(*body, "error")) {
                return util::fail(std::move(*error));
            }
        }
        return util::fail("Error al iniciar sesión");
    }

    auto body = reply->json();
    if (!body) return util::fail("Error parseando respuesta: " + body.error().message());
    const util::Json* found = member(*body, "user");
    const util::Json user = found != nullptr ? *found : util::Json();
    DesktopLoginStart start;
    start.verification_id = text_member(*body, "verification_id").value_or("");
    start.user_id = text_member(user, "id").value_or("");
    // Without the verification id the code could not be confirmed later, and without the user id
    // the reply names no account, so both are required even after a success status.
    if (start.verification_id.empty() || start.user_id.empty()) {
        return util::fail("Respuesta inválida del servidor");
    }
    start.user_email = text_member(user, "email").value_or("");
    // This fallback differs from the one in profile_from_user_json, which uses the e-mail, so the
    // start reply and the stored profile can show different names for a user without one.
    start.user_name = text_member(user, "name").value_or("Usuario");
    start.user_avatar = text_member(user, "avatar");
    start.discord_avatar = text_member(user, "discord_avatar");
    start.discord_linked = flag_member(user, "discord_linked").value_or(false);
    // An id made of blanks passes the test above but yields no profile. The sign-in then goes on
    // without a pending entry.
    if (std::optional<storage::CachedProfile> profile = profile_from_user_json(user)) {
        store_pending_desktop_login(start.verification_id, std::move(*profile));
    }
    return start;
}

// Asks whether the device has been approved and changes nothing locally: saving the session is
// left to desktop_confirm. Apart from transport failures every outcome is a success value, so the
// caller must compare the text: "approved", "pending", "rejected" or the service's own error
// message.
util::Result<std::string> desktop_poll(std::string_view verification_id) {
    TRY_ASSIGN(Reply reply, send_confirmation(verification_id, "", kNetworkError));
    // Whatever the status, the body says where the verification stands.
    const util::Json body = reply.json().value_or(util::Json());
    // The order decides when several keys are present: `ok` wins over `pending`, and `pending`
    // over `error`. An unreadable body has none of them and ends as "rejected".
    if (is_true(body, "ok")) return std::string("approved");
    if (is_true(body, "pending")) return std::string("pending");
    if (std::optional<std::string> error = text_member(body, "error")) return std::move(*error);
    return std::string("rejected");
}

// Completes the sign-in: sends the code and, once the service agrees, saves the token and profile
// as the stored session. The body's `ok` decides, not the HTTP status.
util::Status desktop_confirm(std::string_view verification_id, std::string_view code) {
    TRY_ASSIGN(Reply reply, send_confirmation(verification_id, util::trim_unicode(code),
                                              kNetworkErrorOnConfirm));
    auto body = reply.json();
    if (!body) return util::fail(std::string(kVerificationFailed));
    if (!is_true(*body, "ok")) {
        // A fixed marker for the caller rather than a message for the user: the verification is
        // still open, which differs from a refusal.
        if (is_true(*body, "pending")) return util::fail("__PENDING__");
        if (std::optional<std::string> error = text_member(*body, "error")) {
            return util::fail(std::move(*error));
        }
        return util::fail(std::string(kVerificationFailed));
    }

    storage::DesktopSession session;
    // The expiry is counted from this computer's clock at the moment of confirmation, not taken
    // from the reply.
    session.expires_at = unix_now() + kSessionLifetimeSeconds;
    // May be absent. The session is saved all the same, and get_session then reports it as having
    // no API token.
    session.api_token = text_member(*body, "api_token");
    if (const util::Json* user = member(*body, "user")) {
        session.profile = profile_from_user_json(*user);
    }
    // The profile in the reply takes precedence, being the newer one. The one kept by
    // desktop_initiate fills in when the reply has no usable user; if the program was restarted in
    // between, the map is empty and the session is saved without a profile.
    if (!session.profile) session.profile = take_pending_desktop_login(verification_id);
    // A sign-in that cannot be kept would read as a success now and as a
    // sign-out at the next start.
    return storage::save_session(session);
}

}  // namespace cloud
