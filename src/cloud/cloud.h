#pragma once
// The program's one road to the backup service: its address, the name by
// which the device introduces itself, the clients of each kind of request,
// the token of the signed-in session, and the lenient reading of replies.
// Every service command builds its requests and reads its replies through
// these pieces; nothing here keeps state between calls.
//
// On them stand the device sign-in, the account import that follows it, the
// session status, the update check, and the account's data: imports, the
// databases, backups and quota, registrations, emergency backups, reports,
// downloads into the user's folders, and the activity log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "platform/app_identity.h"
#include "storage/storage.h"
#include "util/json.h"
#include "util/result.h"

namespace cloud {

using platform::kAppVersion;

// ------------------------------------------------------------------ address

// The service's base address without a trailing "/", evaluated anew at each
// call: `TESSAROND_API_URL` when it names the service (base_url_from), else
// "https://" + the service's domain.
std::string cloud_base_url();

// The rule for one value of `TESSAROND_API_URL` (nothing: not set). The
// value, trimmed, is taken when it begins with "https://" (any case) and
// libcurl reads its host, in any ASCII case, as the service's domain or a
// name under it, any port; its authority may not be empty nor hold "\",
// "@", "%", white space or control characters (parsers disagree on those).
// Anything else gives the default, silently. Every trailing "/" is
// removed; a path stays as a prefix of every service path; the letter case
// is kept.
std::string base_url_from(std::optional<std::string_view> configured);

// The base address followed by `path` ("/api/auth/login").
std::string cloud_url(std::string_view path);

// A value (an id) as one path segment: every byte other than A-Z a-z 0-9
// "-" "." "_" "~" is percent-encoded, and "." and ".." become "%2E" and
// "%2E%2E", so that no id can reach another path ("/", "?", "#", "..").
std::string path_segment(std::string_view value);

// -------------------------------------------------------------- device name

// `COMPUTERNAME` (unchanged), else `HOSTNAME` (unchanged), each when set,
// valid UTF-8 and not empty, else the trimmed output of the `hostname`
// program when it is valid UTF-8 and not blank; nothing otherwise.
std::optional<std::string> computer_name();

// computer_name(), else "PC Windows": the name sent as `pc_name` and in
// `X-Tessarond-Device`.
std::string device_display_name();

// True when every byte may stand in a header value (no control character
// other than tab).
bool is_header_value(std::string_view value);

// ----------------------------------------------------------------- requests

// A JSON request body: its members are written sorted by name.
using Body = nlohmann::json;

struct Request {
    http::Method method = http::Method::get;
    std::string path{};  // joined onto the base address with cloud_url
    // Sent in this order after the client's own. A request that names no
    // `Accept` sends none (libcurl's own is left out); one with a body and
    // no `Content-Type` gets "application/json" at the end.
    std::vector<http::Header> headers{};
    std::optional<Body> body{};
};

http::Header bearer(std::string_view token);  // "Authorization: Bearer {token}"
http::Header accept_json();                   // "Accept: application/json"
http::Header content_json();                  // "Content-Type: application/json"

// Replies read into memory are refused beyond this size; the request then
// fails with the HTTP client's text, as any failed send does.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

struct Reply {
    long status = 0;
    std::vector<http::Header> headers;
    std::string body;

    // 200 to 299.
    bool success() const { return status >= 200 && status <= 299; }
    // The body as one JSON value; a body that is not JSON fails with
    // "error decoding response body: {parser's text}".
    util::Result<util::Json> json() const;
    // The body as UTF-8, invalid sequences replaced by U+FFFD.
    std::string text() const;
};

// One client of one profile, for the requests of one command.
class Client {
public:
    // User agent "Tessarond-SQL-Client/0.1.6", 15 s per request.
    static util::Result<Client> command();
    // The browser-like user agent with the device name, 20 s per request,
    // cookies kept for the client's life, default headers
    // `X-Tessarond-Device` (when the name is a valid header value) and
    // `X-Tessarond-Version`. Fails with "invalid header value in device name"
    // when the name holds a control character other than tab.
    static util::Result<Client> sign_in();
    // As sign_in, 600 s per request, no cookies.
    static util::Result<Client> download();
    // User agent "Tessarond-SQL-Device/0.1.6", 12 s per request.
    static util::Result<Client> device();
    // No user agent, 10 s per request.
    static util::Result<Client> update();

    // Sends one request and reads the reply whole (up to kMaxReplyBytes).
    // Failures are the HTTP client's texts; a header value with a control
    // character fails before anything is sent. A redirect is a reply like
    // any other: it is never followed.
    util::Result<Reply> send(const Request& request) const;
    // The requests at the same time; waits until all have ended. The replies
    // in the order of the requests.
    std::vector<util::Result<Reply>> send_all(const std::vector<Request>& requests) const;

    // The request as the HTTP module takes it, with the profile's headers,
    // time-out and reply cap, for transfers that stream (http::Client::fetch_to).
    http::Request prepare(const Request& request) const;
    const http::Client& transport() const { return client_; }

private:
    Client(http::Client client, std::optional<std::string> user_agent,
           std::vector<http::Header> defaults, std::chrono::seconds timeout)
        : client_(std::move(client)),
          user_agent_(std::move(user_agent)),
          defaults_(std::move(defaults)),
          timeout_(timeout) {}

    http::Client client_;
    std::optional<std::string> user_agent_;
    std::vector<http::Header> defaults_;
    std::chrono::seconds timeout_;
};

// The standard reason phrase of a status (IANA registry), "" when it has none.
std::string_view reason_phrase(long status);

// The fixed prefixes of network failures ("{prefix}{the HTTP client's text}").
inline constexpr std::string_view kNetworkError = "Error de red: ";
inline constexpr std::string_view kNetworkErrorOnConfirm = "Error de red al confirmar: ";
inline constexpr std::string_view kSignInForImportError = "Error al autenticar para obtener DBs: ";
inline constexpr std::string_view kListForImportError = "Error al obtener lista de DBs: ";

// `prefix` followed by the failure's own text, keeping it as the cause.
util::Error network_error(std::string_view prefix, const util::Error& failure);

// ------------------------------------------------------------------ session

inline constexpr std::string_view kSignInRequired =
    "Inicia sesión en Tessarond → Cuenta (email y verificación) para usar esta función.";

// The bearer token of a service command: the trimmed `token` argument when
// it is not blank, else the stored session's token as stored when it is not
// blank; fails with kSignInRequired otherwise (before any client is built).
util::Result<std::string> require_cloud_session(const std::optional<std::string>& token);

// ------------------------------------------------------------- reply reading
//
// A value counts only when it has the expected JSON type; a lookup in
// anything that is not an object finds nothing.

// The member, or null when `value` is not an object or has no such member.
const util::Json* member(const util::Json& value, std::string_view key);
std::optional<std::string> text_member(const util::Json& value, std::string_view key);
std::optional<bool> flag_member(const util::Json& value, std::string_view key);
// True only for a JSON `true`.
bool is_true(const util::Json& value, std::string_view key);

// The JSON text of a request body as it is sent.
std::string body_text(const Body& body);

// Whole Unix seconds now; 0 before 1970.
std::uint64_t unix_now();

// ------------------------------------------------------------------ import

// One database of the service as a connection to save.
struct ImportCandidate {
    std::string id;
    std::string name;
    std::string db_type;
    std::string host;
    std::uint16_t port = 3306;
    std::string user;
    std::string password;
    std::optional<std::string> database;

    friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

// Keys in declared order, `database` null when absent.
util::Json import_candidate_json(const ImportCandidate& candidate);
util::Json import_candidates_json(const std::vector<ImportCandidate>& candidates);

// `dbPort` of a database's settings: a JSON string of decimal digits with
// one optional leading "+", at most 65535; anything else (a JSON number
// too) gives 3306.
std::uint16_t read_service_port(const util::Json& settings);

// A candidate from a database's settings (`dbHost`, `dbPort`, `dbUser`,
// `dbPassword`, `dbName`, `name`, `type`); nothing when the host or the
// user is missing or empty. `name` defaults to `default_name`, `type` to
// "mysql".
std::optional<ImportCandidate> read_import_candidate(const util::Json& settings, std::string id,
                                                     std::string_view default_name);

// The account import right after a device sign-in, on one sign-in client
// (its cookie from the login authorises the rest): login, the list, one
// details request per listed database. Only a login or list request that
// cannot be sent, or a refused login, fails; every other problem gives
// fewer candidates or none.
util::Result<std::vector<ImportCandidate>> import_after_sign_in(const Client& client,
                                                                std::string_view email,
                                                                std::string_view password);

// ---------------------------------------------------------------- sign-in

struct DesktopLoginStart {
    std::string verification_id;
    std::string user_id;
    std::string user_email;
    std::string user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> discord_avatar;
    bool discord_linked = false;

    friend bool operator==(const DesktopLoginStart&, const DesktopLoginStart&) = default;
};
// All seven keys, absent avatars as null.
util::Json desktop_login_start_json(const DesktopLoginStart& start);

// The profile of a reply's `user`: nothing unless it is an object whose `id`
// is a text that is not blank; id and e-mail trimmed, the name falling back
// to the e-mail.
std::optional<storage::CachedProfile> profile_from_user_json(const util::Json& user);

// The users of the sign-ins begun and not yet confirmed, by verification id.
void store_pending_desktop_login(std::string verification_id, storage::CachedProfile profile);
std::optional<storage::CachedProfile> take_pending_desktop_login(std::string_view verification_id);

// Sends the credentials and the device's name; the service mails a code.
util::Result<DesktopLoginStart> desktop_initiate(std::string_view email, std::string_view password);
// "approved", "pending", the service's `error` text, or "rejected".
util::Result<std::string> desktop_poll(std::string_view verification_id);

// The session a confirmed sign-in stores: valid for 30 days.
inline constexpr std::uint64_t kSessionLifetimeSeconds = 2'592'000;

// Trades the code (trimmed) for the service's token and stores the session.
// Fails with "__PENDING__" while the device waits for its approval, with the
// service's `error` text, "Verificación fallida", the network text, or the
// error of storing the session (a sign-in that cannot be kept is no
// sign-in). The caller then sends one heartbeat and runs the import.
util::Status desktop_confirm(std::string_view verification_id, std::string_view code);

// ---------------------------------------------------------- session status

// What the front end learns of the stored sign-in.
struct SessionStatus {
    bool available = false;
    std::optional<std::string> user_id;
    std::optional<std::string> user_email;
    std::optional<std::string> user_name;
    std::optional<std::string> user_avatar;
    std::optional<std::string> discord_avatar;
    bool discord_linked = false;
    bool has_api_token = false;
    std::uint64_t expires_at = 0;

    friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

SessionStatus session_status_from_profile(const storage::CachedProfile& profile, bool has_api_token,
                                          std::uint64_t expires_at);
SessionStatus session_status_without_profile(bool has_api_token, std::uint64_t expires_at);
// Keys in declared order; an absent optional key is left out, never null.
util::Json session_status_json(const SessionStatus& status);

// The profile in a reply of "/api/v2/me": the user object is `data.user`,
// else `user`; nothing when it is not an object or its `id` is not a
// non-empty text.
std::optional<storage::CachedProfile> profile_from_me_reply(const util::Json& reply);

// The stored session, its profile refreshed from the service when it holds a
// token; nothing when there is no valid session or the service rejects the
// token (the session is then removed). Never fails.
std::optional<SessionStatus> get_session();

// "OK" when the service lists databases with this token (sent unchanged).
util::Result<std::string> test_token(std::string_view token);

// ------------------------------------------------------------ update check

struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::string notes;
    std::optional<std::string> download_url;
    bool mandatory = false;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};
util::Json update_info_json(const UpdateInfo& info);

// Pieces split at "."; empty, "+" and "-" pieces skipped, one leading "+"
// dropped, pieces that are not all digits or exceed 32 bits dropped.
std::vector<std::uint32_t> parse_version_parts(std::string_view version);
// True when a is greater than b, missing places counting as 0.
bool is_newer_version(std::string_view a, std::string_view b);

// The manifest's values with their defaults, this build's platform entry.
UpdateInfo read_update_manifest(const util::Json& manifest);

// Asks the service for the latest version. Failures are the HTTP client's
// texts (the request, or a body that is not JSON, whatever the status).
util::Result<UpdateInfo> check_for_update();

// -------------------------------------------------- the account's service data

// `tessarond_login_import`: the account import with the e-mail and password
// alone, each problem of the login or the list with its own text.
util::Result<std::vector<ImportCandidate>> login_import(std::string_view email,
                                                        std::string_view password);

// One registered database's settings as a connection to save.
util::Result<ImportCandidate> import_database(const std::optional<std::string>& token,
                                              std::string_view database_id);

struct DatabaseEntry {
    util::Json id;  // as the service sent it
    std::optional<std::string> name;
    std::optional<std::string> db_type;
    std::optional<bool> is_active;
    std::optional<std::string> created_at;
};
// An object with `id` (any value) and the four optional members (each a
// JSON value of its type, null or missing), or an array of exactly those
// five values; nothing otherwise.
std::optional<DatabaseEntry> read_database_entry(const util::Json& value);
util::Json database_entry_json(const DatabaseEntry& entry);

struct BackupItem {
    util::Json id;  // null when missing
    std::optional<std::string> database_name, db_name, name;
    std::optional<std::int64_t> size;
    std::optional<std::string> created_at, status, type, backup_type;
    std::optional<bool> is_emergency;
    std::optional<std::string> error_message, file_path, backup_location;
};
// Each field from the first of its source keys whose value qualifies.
BackupItem parse_backup_item(const util::Json& value);
util::Json backup_item_json(const BackupItem& item);
// The list of backups of a reply: a bare array, else `data.backups`, else
// the root's `backups`; empty otherwise.
std::vector<util::Json> find_backup_list(const util::Json& reply);

struct PlanQuota {
    std::uint32_t max_databases = 1;
    std::uint32_t current_count = 0;
    bool can_add_more = true;
    bool has_active_plan = false;
    std::optional<std::string> plan_name;
    friend bool operator==(const PlanQuota&, const PlanQuota&) = default;
};
PlanQuota read_plan_quota(const util::Json& value);
util::Json plan_quota_json(const PlanQuota& quota);

// The databases of a databases reply: a bare array, else `data.databases`;
// an element that cannot be read is left out alone.
std::vector<DatabaseEntry> read_database_list(const util::Json& reply);

// The databases, the backups and the quota, the two requests sent at once:
// {backups, databases, plan}.
util::Result<util::Json> load_data(const std::optional<std::string>& token);

// The message of a refused request of emergency backups, registrations and
// single imports, from its status and body.
std::string emergency_backup_error_message(long status, std::string_view body);

util::Result<std::string> test_remote_database(const std::optional<std::string>& token,
                                               const Body& settings);

struct SaveDatabasePayload {
    std::optional<std::string> database_id;
    std::string name;
    std::string db_type;
    std::string db_host;
    std::uint16_t db_port = 0;
    std::string db_user;
    std::string db_password;
    std::string db_name;
    std::string backup_schedule;
};
// The record reader's rules: an object (other keys ignored, a repeated key
// refused) or an array of the nine values; `db_port` a JSON number 0-65535.
util::Result<SaveDatabasePayload> read_save_database_payload(const util::Json& value);
util::Result<std::string> save_database(const std::optional<std::string>& token,
                                        const SaveDatabasePayload& payload);

util::Result<std::string> emergency_backup(const std::optional<std::string>& token,
                                           const std::optional<std::string>& database_id);
util::Status report_backup(const std::optional<std::string>& token, std::string_view backup_id,
                           std::string_view reason);

// ----------------------------------------------------------------- activity

struct ActivityQuery {
    std::uint64_t page = 1;
    std::uint64_t limit = 15;
    std::optional<std::string> type_filter;
};
// The request's path and query: page 0 asks for 1, the limit held in 5..50,
// `&type=` only for exactly "login" or "download".
std::string activity_target(const ActivityQuery& query);
// {items, total, page, totalPages} from a reply's `data`.
util::Json read_activity_page(const util::Json& data, std::uint64_t asked_page);
util::Result<util::Json> get_activity(const std::optional<std::string>& token,
                                      const ActivityQuery& query);

// ---------------------------------------------------------------- downloads

// The saved file's name from `content-disposition` and the backup id.
std::string download_file_name(const std::optional<std::string>& content_disposition,
                               std::string_view backup_id);
// Drops what a file name may not hold on every system the backups go to.
std::string sanitize_download_file_name(std::string_view name);
// A folder whose content may be shown; `below` false admits the folder
// itself only.
struct AllowedRoot {
    std::filesystem::path path;
    bool below = true;
};
// True when `folder` canonicalises to an existing directory that equals one
// of the roots (each canonicalised when it can be) or lies below one,
// comparing whole components (Downloads2 is not under Downloads).
bool path_under_allowed_root(const std::filesystem::path& folder,
                             const std::vector<AllowedRoot>& roots);

// Where downloads go: the Downloads folder (platform::downloads_folder),
// else the profile folder.
std::optional<std::filesystem::path> download_target_folder();
// The folders whose content may be shown: Downloads (else the profile folder
// itself, where downloads then go), the data folder, Documents, the
// temporary folder.
std::vector<AllowedRoot> allowed_folder_roots();

struct DownloadChallenge {
    std::string verification_id;
    std::optional<std::string> email_hint;
};
util::Json download_challenge_json(const DownloadChallenge& challenge);
util::Result<DownloadChallenge> download_request(const std::optional<std::string>& token,
                                                 std::string_view backup_id);
// Trades the code for a download token and streams the backup into the
// download folder under a name not yet taken; the saved file's path.
util::Result<std::string> download_confirm(const std::optional<std::string>& token,
                                           std::string_view backup_id,
                                           std::string_view verification_id, std::string_view code);

// The canonical folder of `file_path` when it may be opened; its messages
// "Ruta de archivo no válida" and "Ruta no permitida".
util::Result<std::filesystem::path> folder_to_open(std::string_view file_path);
// Opens the folder of a saved file in the desktop's file manager.
util::Status open_folder(std::string_view file_path);

}  // namespace cloud
