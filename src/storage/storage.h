#pragma once
// The local data folder and the files kept in it: the saved connections, the
// signed-in session of the backup service and the device identity, with the
// local secrets inside them.
//
// Every operation finds the folder anew and reads or writes a file whole.
// Writes go to a temporary file in the same folder that is flushed and
// renamed over the old one, so a file is never seen half written; every
// read-modify-write holds an advisory lock on the folder's lock file, so two
// commands or two running programs never undo each other's change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace storage {

// ---------------------------------------------------------------- folder

// `$XDG_CONFIG_HOME` (when absolute), else `$HOME/.config`, else the user's
// home from the password database + "/.config"; then "TessarondSQL".
// "./TessarondSQL" when no home can be found.
std::filesystem::path data_folder();
std::filesystem::path connections_file_path();
std::filesystem::path session_file_path();
std::filesystem::path device_identity_file_path();

// ----------------------------------------------------------- local secrets

// "v2dpapi:" + base64 of a blob protected for the current user. `what` names
// the value in the failure's text ("la contraseña", "la sesión", "la clave
// del dispositivo"): "No se pudo cifrar el dato local ({what}): {the key's
// path}: {why}".
util::Result<std::string> encrypt_local(std::string_view plain, std::string_view what);
// Reads the current form and the legacy forms ("v1aes:" + base64, or bare
// base64). Faults: the base64 decoder's texts, "DPAPI CryptUnprotectData
// falló", "Invalid ciphertext", "Decrypt error: {}", "Decrypt utf8 error: {}".
util::Result<std::string> decrypt_local(std::string_view stored);
// True when the text is in the current form (only legacy values are migrated).
bool is_current_secret_form(std::string_view stored);

// ------------------------------------------------------ saved connections

// One saved connection, keys in this order in the file.
struct StoredConnection {
    std::string id;
    std::string name;
    std::string host;  // for SQLite the database file's path
    std::uint16_t port = 0;
    std::string user;
    std::string password_enc;  // an encrypted secret
    std::optional<std::string> database;
    std::string db_type = "mysql";
    std::string mysql_client_lib = "libmariadb";
    std::string pg_ssl_mode = "prefer";
    std::optional<std::string> color;
    bool favorite = false;
    std::string created_at;  // Unix seconds, decimal

    friend bool operator==(const StoredConnection&, const StoredConnection&) = default;
};

// Creates the folder and writes "[]" as the saved-connections file when it
// is missing; an existing file is left as it is, unread.
util::Status ensure_connections_file();

// The saved list, with legacy passwords rewritten in the current form (the
// file is then saved once; a failed rewrite is ignored). A missing file is an
// empty list. A file that exists but cannot be read or is not a valid list
// fails with "No se pudo leer {path}: {detail}" and is left untouched.
util::Result<std::vector<StoredConnection>> load_connections();

// The saved record of `id` (byte for byte), nothing when no record has it;
// fails as load_connections does.
util::Result<std::optional<StoredConnection>> find_connection(std::string_view id);

// Writes the whole list under the folder's lock, replacing the file; an
// unreadable file is first moved aside as update_connections does.
util::Status save_connections(const std::vector<StoredConnection>& connections);

// Reads the list, lets `change` edit it and writes it back, holding the
// folder's lock throughout. When `change` fails nothing is written and its
// error is returned. When the file is unreadable, it is first moved aside as
// "connections.json.unreadable-<unix seconds>" (said on standard error) and
// `change` starts from an empty list.
util::Status update_connections(
    const std::function<util::Status(std::vector<StoredConnection>&)>& change);

// Removes every record with this id (byte for byte); the others keep their order.
void remove_stored_connection(std::vector<StoredConnection>& connections, std::string_view id);

// Record reader and writer of one saved connection (object or array form).
util::Result<StoredConnection> read_stored_connection(const util::Json& value);
util::Json stored_connection_json(const StoredConnection& connection);

// ------------------------------------------------------------------ session

struct CachedProfile {
    std::string user_id;
    std::string user_email;
    std::string user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> discord_avatar;
    bool discord_linked = false;

    friend bool operator==(const CachedProfile&, const CachedProfile&) = default;
};

// The session in memory: the token in clear.
struct DesktopSession {
    std::optional<std::string> api_token;
    std::optional<CachedProfile> profile;
    std::uint64_t expires_at = 0;  // Unix seconds

    friend bool operator==(const DesktopSession&, const DesktopSession&) = default;
};

util::Result<CachedProfile> read_cached_profile(const util::Json& value);
// Compact JSON, keys in order.
std::string cached_profile_json(const CachedProfile& profile);

// The session while it is valid (now < expires_at); nothing when the file is
// missing, unreadable, invalid or expired. A session whose token is held in
// an old form is saved again in the current form.
std::optional<DesktopSession> load_session();
// Fails with the folder's or the write's error, "DPAPI CryptProtectData
// falló", or "Perfil: {}"; nothing is written then.
util::Status save_session(const DesktopSession& session);
// Removes the session file under the folder's lock; every failure, a missing
// file included, is ignored.
void delete_session_file();

// For a request made with a stored token whose answer changes the session:
// the file is rewritten with `session`, or removed, only while it still
// holds `sent_token`, under the folder's lock (held for the comparison and
// the write only). A sign-out or a new sign-in that happened while the
// request was out is thus never undone. True when the file was changed;
// saving fails as save_session does.
util::Result<bool> save_session_if_token(const DesktopSession& session,
                                         std::string_view sent_token);
bool delete_session_if_token(std::string_view sent_token);

// --------------------------------------------------------- device identity

struct DeviceIdentityFile {
    std::string device_id;
    std::string private_key_enc;  // an encrypted secret
    std::string public_key_hex;

    friend bool operator==(const DeviceIdentityFile&, const DeviceIdentityFile&) = default;
};

util::Result<DeviceIdentityFile> read_device_identity_file(const util::Json& value);

// Nothing when the file does not exist. Faults: "read device identity"
// (the system's error as its cause), "parse device identity" (the reader's
// error as its cause).
util::Result<std::optional<DeviceIdentityFile>> load_device_identity_file();
// Writes a new identity file, readable by the user only; never replaces an
// existing one (that fails with the system's "File exists" text).
util::Status create_device_identity_file(const DeviceIdentityFile& identity);

}  // namespace storage
