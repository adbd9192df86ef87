// The backup service's sign-in and session commands.

#include "cloud/cloud.h"
#include "commands/command.h"
#include "device_identity/device_identity.h"
#include "storage/storage.h"
#include "util/text.h"

namespace commands {
namespace {

// fields() ties each argument name to the member it fills. The quoted names are the contract with
// the page, so a member can be renamed freely, but changing a string breaks callers.
struct EmailPasswordArgs {
    std::string email;
    std::string password;
    static constexpr auto fields() {
        return std::tuple{arg("email", &EmailPasswordArgs::email),
                          arg("password", &EmailPasswordArgs::password)};
    }
};

struct VerificationIdArgs {
    std::string verification_id;
    static constexpr auto fields() {
        // The outside name is camelCase and the member snake_case; the pairing here is the only
        // link between the two spellings.
        return std::tuple{arg("verificationId", &VerificationIdArgs::verification_id)};
    }
};

// The user* members repeat what the initiate answered; they must be there,
// but the stored profile comes from the service's reply or from the
// sign-in begun, never from the page.
struct DesktopConfirmArgs {
    std::string verification_id;
    std::string code;
    std::string email;
    std::string password;
    // From here down the members are bound but not read by tessarond_desktop_confirm, which uses
    // only the four above.
    std::string user_id;
    std::string user_email;
    std::string user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> discord_avatar;
    bool discord_linked = false;
    static constexpr auto fields() {
        return std::tuple{arg("verificationId", &DesktopConfirmArgs::verification_id),
                          arg("code", &DesktopConfirmArgs::code),
                          arg("email", &DesktopConfirmArgs::email),
                          arg("password", &DesktopConfirmArgs::password),
                          arg("userId", &DesktopConfirmArgs::user_id),
                          arg("userEmail", &DesktopConfirmArgs::user_email),
                          arg("userName", &DesktopConfirmArgs::user_name),
                          arg("userAvatar", &DesktopConfirmArgs::user_avatar),
                          arg("discordAvatar", &DesktopConfirmArgs::discord_avatar),
                          arg("discordLinked", &DesktopConfirmArgs::discord_linked)};
    }
};

struct TokenArgs {
    std::string token;
    static constexpr auto fields() { return std::tuple{arg("token", &TokenArgs::token)}; }
};

util::Result<std::string> tessarond_desktop_initiate(const EmailPasswordArgs& args) {
    TRY_ASSIGN(cloud::DesktopLoginStart start, cloud::desktop_initiate(args.email, args.password));
    return json_text(cloud::desktop_login_start_json(start));
}

// Asks the service once per command and answers the state as a bare JSON string. There is no loop
// here, so repeating the question is up to the caller.
util::Result<std::string> tessarond_desktop_poll(const VerificationIdArgs& args) {
    TRY_ASSIGN(std::string state, cloud::desktop_poll(args.verification_id));
    return json_text(util::Json(state));
}

// The steps run in order and a failure ends the command at that step. An error therefore does not
// always mean signed out: if desktop_confirm succeeds and sign_in fails, the page gets an error
// while the session stays stored.
util::Result<std::string> tessarond_desktop_confirm(const DesktopConfirmArgs& args) {
    TRY_STATUS(cloud::desktop_confirm(args.verification_id, args.code));
    // The session is stored: the device proves itself once more now, and a
    // failed import below leaves it signed in.
    device_identity::spawn_confirm_heartbeat();
    TRY_ASSIGN(cloud::Client client, cloud::Client::sign_in());
    // Only the email is trimmed, so " ann " is passed as "ann"; the password goes through exactly
    // as received, since spaces can be part of it.
    TRY_ASSIGN(std::vector<cloud::ImportCandidate> candidates,
               cloud::import_after_sign_in(client, util::trim_unicode(args.email), args.password));
    return json_text(cloud::import_candidates_json(candidates));
}

util::Result<std::string> tessarond_get_session() {
    std::optional<cloud::SessionStatus> status = cloud::get_session();
    // Having no session is a normal answer, null, and not an error.
    if (!status) return null_json();
    return json_text(cloud::session_status_json(*status));
}

// The token tested is the one in the arguments; this handler does not read the session.
util::Result<std::string> tessarond_test_token(const TokenArgs& args) {
    TRY_ASSIGN(std::string answer, cloud::test_token(args.token));
    return json_text(util::Json(answer));
}

util::Result<std::string> tessarond_logout() {
    storage::delete_session_file();
    return null_json();
}

}  // namespace

// The handlers above have internal linkage, so a new command can be reached from outside only once
// it has an entry in this table.
std::span<const Binding> tessarond_handlers() {
    // Static because the returned span only points at the array; a plain local would be gone when
    // the caller reads it.
    static const Binding kTessarondHandlers[] = {
        bind_command("tessarond_desktop_initiate", tessarond_desktop_initiate),
        bind_command("tessarond_desktop_poll", tessarond_desktop_poll),
        bind_command("tessarond_desktop_confirm", tessarond_desktop_confirm),
        bind_command("tessarond_get_session", tessarond_get_session),
        bind_command("tessarond_test_token", tessarond_test_token),
        bind_command("tessarond_logout", tessarond_logout),
    };
    return kTessarondHandlers;
}

}  // namespace commands
