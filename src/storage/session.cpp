// The signed-in session of the backup service and the device identity file.

#include "storage/files.h"
#include "storage/session_file.h"
#include "storage/storage.h"
#include "util/record.h"
#include "util/text.h"

namespace storage {
namespace {

// Keeps the sign-in session and the device identity as JSON files, with the token and profile
// encrypted one by one. Saving builds the full text first, then takes the folder lock and replaces
// the file. The conditional operations compare the token in the file with the one a request was
// sent with, under that same lock, before they write or remove. Loading reads without the lock and
// takes it only to rewrite a token held in an old form. Blank tokens and blank encrypted fields
// are treated like absent ones where this helper is asked.
bool present_and_not_blank(const std::optional<std::string>& text) {
    return text && !util::is_blank(*text);
}

// The file's text for a session, or the error that keeps it from being written.
util::Result<std::string> session_text(const DesktopSession& session) {
    // A missing or blank token is written as null, but an encryption failure returns an error, so
    // callers have no partial text to write.
    util::Json token_enc(nullptr);
    if (present_and_not_blank(session.api_token)) {
        TRY_ASSIGN(std::string encrypted, encrypt_local(*session.api_token, "la sesión"));
        token_enc = std::move(encrypted);
    }
    util::Json profile_enc(nullptr);
    if (session.profile) {
        // The profile is encrypted as one piece, its compact JSON text, and load_session undoes
        // the two steps in reverse order.
        TRY_ASSIGN(std::string encrypted,
                   encrypt_local(cached_profile_json(*session.profile), "la sesión"));
        profile_enc = std::move(encrypted);
    }
    util::Json object = util::Json::object();
    // Written as null whatever the session holds, so saving over a file with a clear token removes
    // that token from it.
    object["api_token"] = nullptr;
    object["api_token_enc"] = std::move(token_enc);
    object["profile_enc"] = std::move(profile_enc);
    object["expires_at"] = session.expires_at;
    return util::json_pretty(object);
}

// The token of a stored session as load_session reads it.
std::optional<std::string> stored_token(const StoredDesktopSession& stored) {
    // The encrypted token takes precedence. If it cannot be decrypted the result is empty, with no
    // fallback to a clear token in the same file.
    if (present_and_not_blank(stored.api_token_enc)) {
        auto token = decrypt_local(*stored.api_token_enc);
        if (!token) return std::nullopt;
        return std::move(*token);
    }
    return stored.api_token;
}

// True when the session file holds `token` now; the caller holds the lock.
bool file_holds_token(const std::filesystem::path& path, std::string_view token) {
    // Compares clear tokens, so a file that load_session has meanwhile rewritten in the current
    // form still matches. Each failure to read, parse or decrypt counts as not holding the token,
    // which makes the callers leave the file alone.
    auto text = files::read_text_file(path);
    if (!text || !text->has_value()) return false;
    auto value = util::parse_json(**text);
    if (!value) return false;
    auto stored = read_stored_session(*value);
    if (!stored) return false;
    // The check for a value matters: a file without a token does not match even an empty sent
    // token.
    const std::optional<std::string> held = stored_token(*stored);
    return held && *held == token;
}

}  // namespace

// Each field has a default, so files with only some of the keys still load. A missing expires_at
// becomes 0, which load_session treats as expired.
util::Result<StoredDesktopSession> read_stored_session(const util::Json& value) {
    StoredDesktopSession s;
    TRY_STATUS(
        util::read_record("StoredDesktopSession", value,
                          {
                              util::defaulted_field("api_token", s.api_token, std::nullopt),
                              util::defaulted_field("api_token_enc", s.api_token_enc, std::nullopt),
                              util::defaulted_field("profile_enc", s.profile_enc, std::nullopt),
                              util::defaulted_field("expires_at", s.expires_at, std::uint64_t{0}),
                          }));
    return s;
}

// The three user fields are required. In load_session a failure here costs only the profile, not
// the session.
util::Result<CachedProfile> read_cached_profile(const util::Json& value) {
    CachedProfile p;
    TRY_STATUS(util::read_record(
        "CachedProfile", value,
        {
            util::required_field("user_id", p.user_id),
            util::required_field("user_email", p.user_email),
            util::required_field("user_name", p.user_name),
            util::defaulted_field("user_avatar", p.user_avatar, std::nullopt),
            util::defaulted_field("discord_avatar", p.discord_avatar, std::nullopt),
            util::defaulted_field("discord_linked", p.discord_linked, false),
        }));
    return p;
}

std::string cached_profile_json(const CachedProfile& profile) {
    util::Json object = util::Json::object();
    object["user_id"] = profile.user_id;
    object["user_email"] = profile.user_email;
    object["user_name"] = profile.user_name;
    object["user_avatar"] = util::json_or_null(profile.user_avatar);
    object["discord_avatar"] = util::json_or_null(profile.discord_avatar);
    object["discord_linked"] = profile.discord_linked;
    return util::json_compact(object);
}

std::optional<DesktopSession> load_session() {
    const std::filesystem::path path = session_file_path();
    auto text = files::read_text_file(path);
    if (!text || !text->has_value()) return std::nullopt;
    auto value = util::parse_json(**text);
    if (!value) return std::nullopt;
    auto stored = read_stored_session(*value);
    if (!stored) return std::nullopt;

    DesktopSession session;
    // May be empty when decryption fails; the session is still returned if it has not expired, so
    // callers must check for a token.
    session.api_token = stored_token(*stored);
    if (present_and_not_blank(stored->profile_enc)) {
        // A profile that fails to decrypt, parse or validate is left out without an error.
        if (auto plain = decrypt_local(*stored->profile_enc)) {
            if (auto parsed = util::parse_json(*plain)) {
                if (auto profile = read_cached_profile(*parsed))
                    session.profile = std::move(*profile);
            }
        }
    }
    session.expires_at = stored->expires_at;
    // The expiry second itself is already too late: with expires_at 1000 the session loads at 999
    // but not at 1000. Returning here also keeps an expired session from being rewritten below.
    if (files::unix_now() >= stored->expires_at) return std::nullopt;

    // Looks at the token only: a clear one, or an encrypted one without the current prefix. A
    // profile in an old form does not cause a rewrite by itself, but is converted along with the
    // token.
    bool token_in_old_form =
        present_and_not_blank(stored->api_token) ||
        (stored->api_token_enc && !is_current_secret_form(*stored->api_token_enc));
    if (token_in_old_form) {
        // Rewrite only the file we read: a session saved meanwhile (a new
        // sign-in) must not be replaced by this older one.
        if (auto lock = files::FolderLock::acquire()) {
            auto again = files::read_text_file(path);
            // Compares the whole text byte for byte, so a change to the profile or expiry alone is
            // also enough to cancel the rewrite.
            if (again && again->has_value() && **again == **text) {
                // Failures here are ignored: the session in memory is complete, and the next load
                // finds the old form and tries again.
                if (auto rewritten = session_text(session))
                    (void)files::write_file_atomic(path, *rewritten);
            }
        }
    }
    return session;
}

// Replaces the file whatever session it holds, which suits a new sign-in; an answer to an earlier
// request belongs in save_session_if_token.
util::Status save_session(const DesktopSession& session) {
    TRY_STATUS(files::ensure_data_folder());
    TRY_ASSIGN(std::string text, session_text(session));
    TRY_ASSIGN(files::FolderLock lock, files::FolderLock::acquire());
    return files::write_file_atomic(session_file_path(), text);
}

// Has three outcomes: an error when something failed, false when the file no longer holds
// sent_token and was left alone, and true once it was replaced.
util::Result<bool> save_session_if_token(const DesktopSession& session,
                                         std::string_view sent_token) {
    TRY_STATUS(files::ensure_data_folder());
    // Encrypted before the lock: the lock is held for the comparison and the
    // rename only.
    TRY_ASSIGN(std::string text, session_text(session));
    // Must live until the function returns. Released before the write, it would let another
    // sign-in land between the comparison and the replacement.
    TRY_ASSIGN(files::FolderLock lock, files::FolderLock::acquire());
    const std::filesystem::path path = session_file_path();
    if (!file_holds_token(path, sent_token)) return false;
    TRY_STATUS(files::write_file_atomic(path, text));
    return true;
}

// False does not say why: the lock could not be had, the token differs, or the removal failed.
bool delete_session_if_token(std::string_view sent_token) {
    auto lock = files::FolderLock::acquire();
    if (!lock) return false;
    const std::filesystem::path path = session_file_path();
    if (!file_holds_token(path, sent_token)) return false;
    std::error_code ignored;
    return std::filesystem::remove(path, ignored);
}

util::Result<DeviceIdentityFile> read_device_identity_file(const util::Json& value) {
    DeviceIdentityFile d;
    TRY_STATUS(util::read_record("DeviceIdentityFile", value,
                                 {
                                     util::required_field("device_id", d.device_id),
                                     util::required_field("private_key_enc", d.private_key_enc),
                                     util::required_field("public_key_hex", d.public_key_hex),
                                 }));
    return d;
}

// An empty result means only that there is no file. A damaged or unreadable one is an error, so a
// caller can tell a first run from an identity that exists but cannot be used.
util::Result<std::optional<DeviceIdentityFile>> load_device_identity_file() {
    auto text = files::read_text_file(device_identity_file_path());
    if (!text) return util::fail("read device identity", std::move(text).error());
    if (!text->has_value()) return std::optional<DeviceIdentityFile>();
    auto value = util::parse_json(**text);
    if (!value) return util::fail("parse device identity", std::move(value).error());
    auto identity = read_device_identity_file(*value);
    if (!identity) return util::fail("parse device identity", std::move(identity).error());
    return std::optional<DeviceIdentityFile>(std::move(*identity));
}

// Writes private_key_enc as given, so the caller must have encrypted it beforehand.
util::Status create_device_identity_file(const DeviceIdentityFile& identity) {
    TRY_STATUS(files::ensure_data_folder());
    util::Json object = util::Json::object();
    object["device_id"] = identity.device_id;
    object["private_key_enc"] = identity.private_key_enc;
    object["public_key_hex"] = identity.public_key_hex;
    // Needed because the call writes through the pointer, but not consulted: unlike in
    // ensure_connections_file, a file already there is a failure, since it holds another identity
    // than the one passed in.
    bool existed = false;
    return files::create_file_exclusive(device_identity_file_path(), util::json_pretty(object),
                                        &existed);
}

}  // namespace storage
