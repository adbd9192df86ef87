// The account's data on the service: the registered databases with the
// plan's quota, the backups, registrations, emergency backups and reports,
// the single import and the account import without a device sign-in.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cloud/cloud.h"
#include "util/record.h"
#include "util/text.h"

namespace cloud {
namespace {

// Sends the account's requests to the service and reshapes its loosely typed JSON replies into
// fixed records and Spanish messages. Apart from login_import, the calls that send requests share
// one path: require_cloud_session yields the bearer token, Client::command the client, then the
// reply's status is tested before or while its text is chosen. Small readers at the top pull
// values out of a body and answer "nothing" for a wrong type, so each caller decides between a
// default, a skipped element and an error. No state is kept between calls; the token is passed in
// each time.
constexpr std::string_view kSingleImportName = "Tessarond DB";
// login_import hands this name to read_import_candidate for each database it reads, while
// import_database hands over the other constant.
constexpr std::string_view kAccountImportName = "Base de datos Tessarond";

// A JSON value of a body that is not JSON counts as null.
util::Json json_or_null_body(const Reply& reply) {
    // Callers that use this cannot tell a broken body from an empty one; they end on their default
    // text or an empty list. Where a broken body must be an error, as in login_import and
    // get_activity, reply.json() is tested directly.
    auto value = reply.json();
    return value ? std::move(*value) : util::Json(nullptr);
}

// Looks two levels down without copying. The result points into `value`, so the body has to stay
// alive as long as the pointer is used.
const util::Json* pointer(const util::Json& value, std::string_view first,
                          std::string_view second) {
    const util::Json* outer = member(value, first);
    return outer == nullptr ? nullptr : member(*outer, second);
}

// /data/message, else (only when it is missing) the root `message`.
const util::Json* data_message_or_root(const util::Json& body) {
    // Presence decides here, not type: a data.message that is a number is still returned and hides
    // the root `message`. Callers therefore test is_string and fall back to their own text.
    if (const util::Json* found = pointer(body, "data", "message")) return found;
    return member(body, "message");
}

// Treats an empty string like a missing one, which is what lets first_text move on to the next
// spelling of a key.
std::optional<std::string> non_empty_text(const util::Json& value, std::string_view key) {
    std::optional<std::string> text = text_member(value, key);
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Tries the keys from left to right and keeps the first non-empty text. With {"db_name": "",
// "dbName": "ventas"} the keys db_name, dbName give "ventas". The order of the arguments is thus
// the order of preference.
template <typename... Keys>
std::optional<std::string> first_text(const util::Json& value, Keys... keys) {
    // The fold runs over the comma operator, which evaluates left to right; once `found` holds a
    // text, the conditional copies it along and no further key is looked up.
    std::optional<std::string> found;
    ((found = found ? found : non_empty_text(value, keys)), ...);
    return found;
}

// A decimal integer with at most one sign, nothing else, within i64.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        // One sign at most is removed, so in "+-5" the '-' reaches the digit test and the text is
        // refused.
        text.remove_prefix(1);
    }
    // Catches the empty text as well as a lone "+" or "-", which would otherwise come out as 0.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which holds the whole range.
    std::int64_t value = 0;
    // The negative side reaches one further than the positive one, so "-9223372036854775808" can
    // be read without overflowing on the way.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // -922337203685477580, digit 8 gives the limit (kMin + 8) / 10 = -922337203685477580 and
        // passes, ending exactly on kMin; digit 9 gives -922337203685477579, which value is below,
        // so the text is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // kMin has no positive counterpart: "9223372036854775808" is accumulated without trouble
        // but cannot be negated, so it is refused here.
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

// Reads a size given either as an integer or as decimal text, so 2048 and "2048" give the same
// result. Fractions, other types and values beyond i64 give nothing.
std::optional<std::int64_t> size_value(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    if (found->is_number_integer()) {
        // An unsigned value above the i64 maximum would change its value in the conversion below,
        // so it is sorted out while still unsigned.
        if (found->is_number_unsigned() &&
            found->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return found->get<std::int64_t>();
    }
    if (found->is_string()) return parse_i64(found->get_ref<const std::string&>());
    return std::nullopt;
}

// Accepts true and false as well as integers, where 0 is false and any other number, negative ones
// included, is true. Text such as "true" gives nothing, which differs from false.
std::optional<bool> emergency_value(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number_integer()) {
        // Signed and unsigned integers are read in their own type, so a large unsigned number is
        // compared with 0 without a narrowing conversion.
        return found->is_number_unsigned() ? found->get<std::uint64_t>() != 0
                                           : found->get<std::int64_t>() != 0;
    }
    return std::nullopt;
}

// Yields nothing rather than a wrapped number: 4294967295 is taken, while 4294967296 and -1 are
// not. read_plan_quota relies on this to leave its defaults in place.
std::optional<std::uint32_t> u32_member(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto n = found->get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    const auto n = found->get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// An optional member of a database: its type, or null; another type is no
// database at all.
template <typename T>
bool read_optional(const util::Json& value, std::optional<T>& out) {
    // Null succeeds and leaves `out` as it was, so the caller must pass in an empty optional for
    // null to mean "absent".
    if (value.is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return false;
    } else {
        if (!value.is_string()) return false;
    }
    out = value.get<T>();
    return true;
}

// The list of a reply: the reply itself when it is an array, else the array
// under data.<key> of an object `data`; nullptr when neither is there.
const util::Json* listed_in(const util::Json& reply, std::string_view key) {
    // The result points into `reply` and nothing is copied, so the caller must keep the reply
    // alive while it walks the list.
    if (reply.is_array()) return &reply;
    const util::Json* data = member(reply, "data");
    // An empty array still counts as a list; nullptr means that no list was found, and
    // find_backup_list uses that difference to look in one more place.
    if (data == nullptr || !data->is_object()) return nullptr;
    const util::Json* list = member(*data, key);
    return list != nullptr && list->is_array() ? list : nullptr;
}

void write_stderr_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Turns a failed exchange into an error whose text starts with `prefix`. A reply with an error
// status is still a success here, so callers have to test reply.success() or the status
// themselves.
util::Result<Reply> send_or(std::string_view prefix, const Client& client, const Request& request) {
    auto reply = client.send(request);
    if (!reply) return std::unexpected(network_error(prefix, reply.error()));
    return reply;
}

}  // namespace

// ------------------------------------------------------------------ import

util::Result<std::vector<ImportCandidate>> login_import(std::string_view email,
                                                        std::string_view password) {
    // The later requests carry no Authorization header, so the list and the details have to go out
    // on this same client, after the login.
    TRY_ASSIGN(Client client, Client::sign_in());
    auto login = client.send(
        {.method = http::Method::post,
         .path = "/api/auth/login",
         .headers = {content_json(), accept_json()},
         .body = Body{{"email", std::string(email)}, {"password", std::string(password)}}});
    if (!login) {
        return std::unexpected(
            network_error("Error de red al conectar con Tessarond: ", login.error()));
    }
    // Tested ahead of the general failure below, which would otherwise report 429 as a failed
    // login with the service's text or "Credenciales incorrectas".
    if (login->status == 429) {
        return util::fail(
            "Demasiados intentos de login. Espera unos minutos antes de intentarlo de nuevo.");
    }
    if (!login->success()) {
        auto body = login->json();
        // The body of a refused login need not be JSON; without a text under `error` the message
        // falls back to the default, still with the status in it.
        const std::optional<std::string> error = body ? text_member(*body, "error") : std::nullopt;
        return util::fail(fmt::format("Login fallido ({}): {}", login->status,
                                      error.value_or("Credenciales incorrectas")));
    }
    auto list = client.send({.method = http::Method::get,
                             .path = "/api/config/database/list",
                             .headers = {accept_json()}});
    if (!list) {
        return std::unexpected(
            network_error("Error al obtener la lista de bases de datos: ", list.error()));
    }
    if (!list->success()) {
        return util::fail(fmt::format(
            "No se pudo obtener la lista de bases de datos ({}). Verifica que tu cuenta tenga "
            "bases de datos configuradas.",
            list->status));
    }
    auto listed = list->json();
    if (!listed) {
        return util::fail(fmt::format("Error al parsear la lista de bases de datos: {}",
                                      listed.error().message()));
    }
    const util::Json* databases = member(*listed, "databases");
    // A missing list, a value that is not an array and an empty array all end in the same error,
    // so the loop below has at least one element.
    if (databases == nullptr || !databases->is_array() || databases->empty()) {
        return util::fail("No se encontraron bases de datos en tu cuenta de Tessarond.");
    }
    std::vector<ImportCandidate> candidates;
    for (const util::Json& element : *databases) {
        std::optional<std::string> id = text_member(element, "id");
        // From here on a problem with one database skips that database alone: no text id, a failed
        // details request, a body that is not JSON or settings that yield no candidate. The others
        // are still offered.
        if (!id) continue;
        // One request per database, sent one after the other, so the time taken grows with the
        // length of the list.
        auto details =
            client.send({.method = http::Method::get,
                         .path = fmt::format("/api/config/database/{}/details", path_segment(*id)),
                         .headers = {accept_json()}});
        if (!details || !details->success()) continue;
        auto settings = details->json();
        if (!settings) continue;
        if (auto candidate = read_import_candidate(*settings, *id, kAccountImportName)) {
            candidates.push_back(std::move(*candidate));
        }
    }
    // Since the loop drops its failures silently, this is where they surface: the call fails when
    // not a single candidate is left, and a successful result is never empty.
    if (candidates.empty()) {
        return util::fail(
            "Las bases de datos no tienen credenciales configuradas o no se pudieron obtener los "
            "detalles.");
    }
    return candidates;
}

util::Result<ImportCandidate> import_database(const std::optional<std::string>& token,
                                              std::string_view database_id) {
    // The session is checked before the client is made and anything is sent; the other calls that
    // take a token start the same way.
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    TRY_ASSIGN(Reply reply,
               send_or(kNetworkError, client,
                       {.method = http::Method::get,
                        .path = fmt::format("/api/v2/databases/{}", path_segment(database_id)),
                        .headers = {bearer(bearer_token), accept_json()}}));
    if (!reply.success()) {
        return util::fail(emergency_backup_error_message(reply.status, reply.text()));
    }
    const util::Json body = json_or_null_body(reply);
    const util::Json* data = member(body, "data");
    // The settings may sit under `data` or be the body itself. This is a reference into `body`,
    // which therefore has to be a named local that lives until the candidate has been read.
    const util::Json& settings = data != nullptr ? *data : body;
    std::optional<ImportCandidate> candidate =
        read_import_candidate(settings, std::string(database_id), kSingleImportName);
    if (!candidate)
        return util::fail("La base de datos no tiene credenciales completas en Tessarond.");
    return *candidate;
}

// --------------------------------------------------------- databases, backups

std::optional<DatabaseEntry> read_database_entry(const util::Json& value) {
    DatabaseEntry entry;
    // Stands in for members an object lacks. Pointing at a null makes a missing key and an
    // explicit null take the same way through read_optional below.
    const util::Json null_value;
    const util::Json *id = nullptr, *name = &null_value, *type = &null_value, *active = &null_value,
                     *created = &null_value;
    if (value.is_object()) {
        id = member(value, "id");
        // Of the object's keys, `id` is the one that must be there; the others may be missing.
        if (id == nullptr) return std::nullopt;
        if (const util::Json* m = member(value, "name")) name = m;
        if (const util::Json* m = member(value, "db_type")) type = m;
        if (const util::Json* m = member(value, "is_active")) active = m;
        if (const util::Json* m = member(value, "created_at")) created = m;
    } else if (value.is_array() && value.size() == 5) {
        // The position carries the meaning: id, name, db_type, is_active, created_at. ["7",
        // "ventas", "mysql", true, null] gives a database named "ventas" that is active and has no
        // creation date.
        id = &value[0];
        name = &value[1];
        type = &value[2];
        active = &value[3];
        created = &value[4];
    } else {
        return std::nullopt;
    }
    // The id is kept as the JSON value it came as, number or text, and database_entry_json hands
    // it on unchanged.
    entry.id = *id;
    // One member of the wrong type rejects the whole entry: is_active given as 1 instead of true
    // is enough, since this reader does not convert.
    if (!read_optional(*name, entry.name) || !read_optional(*type, entry.db_type) ||
        !read_optional(*active, entry.is_active) || !read_optional(*created, entry.created_at)) {
        return std::nullopt;
    }
    return entry;
}

// Writes all five keys, with null for an absent value, so a reader of the answer can count on the
// keys being there.
util::Json database_entry_json(const DatabaseEntry& entry) {
    util::Json object = util::Json::object();
    object["id"] = entry.id;
    object["name"] = util::json_or_null(entry.name);
    object["db_type"] = util::json_or_null(entry.db_type);
    object["is_active"] = util::json_or_null(entry.is_active);
    object["created_at"] = util::json_or_null(entry.created_at);
    return object;
}

std::vector<DatabaseEntry> read_database_list(const util::Json& reply) {
    const util::Json* list = listed_in(reply, "databases");
    std::vector<DatabaseEntry> entries;
    // No list and a list without usable elements look the same to the caller: both give an empty
    // vector.
    if (list == nullptr) return entries;
    // One element the reader cannot take is left out alone: an empty list
    // would invite registering the same databases again against the quota.
    for (const util::Json& element : *list) {
        if (auto entry = read_database_entry(element)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// Unlike read_database_entry this never rejects a value; whatever cannot be read stays empty in
// the item. Most fields are looked up under several spellings, the snake_case one first.
BackupItem parse_backup_item(const util::Json& value) {
    BackupItem item;
    if (const util::Json* id = member(value, "id")) item.id = *id;
    item.database_name = first_text(value, "database_name", "databaseName");
    item.db_name = first_text(value, "db_name", "dbName");
    item.name = first_text(value, "name");
    // Stops at the first key that gives a number. {"size": "abc", "file_size": "2048"} gives 2048,
    // because a size that cannot be parsed counts as missing. A size of 0 is a found value and
    // ends the search too.
    for (const char* key : {"size", "file_size", "backup_size", "backupSize"}) {
        if ((item.size = size_value(value, key))) break;
    }
    item.created_at =
        first_text(value, "created_at", "createdAt", "backup_date", "backupDate", "completed_at");
    item.status = first_text(value, "status");
    // `type` and `backup_type` stand in for each other in opposite order. {"type": "full"} fills
    // both fields with "full", while a body with both keys keeps them apart.
    item.type = first_text(value, "type", "backup_type");
    item.backup_type = first_text(value, "backup_type", "backupType", "type");
    item.is_emergency = emergency_value(value, "is_emergency");
    // This asks whether a value was found, not whether it is true: is_emergency = false is an
    // answer and the second spelling is not consulted.
    if (!item.is_emergency) item.is_emergency = emergency_value(value, "isEmergency");
    item.error_message = first_text(value, "error_message", "errorMessage");
    item.file_path = first_text(value, "file_path", "filePath");
    item.backup_location = first_text(value, "backup_location", "backupLocation");
    return item;
}

util::Json backup_item_json(const BackupItem& item) {
    util::Json object = util::Json::object();
    object["id"] = item.id;
    object["database_name"] = util::json_or_null(item.database_name);
    object["db_name"] = util::json_or_null(item.db_name);
    object["name"] = util::json_or_null(item.name);
    object["size"] = util::json_or_null(item.size);
    object["created_at"] = util::json_or_null(item.created_at);
    object["status"] = util::json_or_null(item.status);
    object["type"] = util::json_or_null(item.type);
    object["backup_type"] = util::json_or_null(item.backup_type);
    object["is_emergency"] = util::json_or_null(item.is_emergency);
    object["error_message"] = util::json_or_null(item.error_message);
    object["file_path"] = util::json_or_null(item.file_path);
    object["backup_location"] = util::json_or_null(item.backup_location);
    return object;
}

std::vector<util::Json> find_backup_list(const util::Json& reply) {
    const util::Json* list = listed_in(reply, "backups");
    if (list == nullptr) {
        // The third place searched, after the reply itself and data.backups: a `backups` array
        // directly at the root.
        const util::Json* backups = member(reply, "backups");
        if (backups != nullptr && backups->is_array()) list = backups;
    }
    if (list == nullptr) return {};
    // Copies the elements, so the result does not depend on `reply`. load_data needs that, as it
    // passes in a temporary body that is gone before its loop runs.
    return std::vector<util::Json>(list->begin(), list->end());
}

// A member that is missing or has an unusable value leaves the default PlanQuota already holds, so
// an incomplete quota is never an error.
PlanQuota read_plan_quota(const util::Json& value) {
    PlanQuota quota;
    if (auto n = u32_member(value, "max_databases")) quota.max_databases = *n;
    if (auto n = u32_member(value, "current_count")) quota.current_count = *n;
    if (auto flag = flag_member(value, "can_add_more")) quota.can_add_more = *flag;
    if (auto flag = flag_member(value, "has_active_plan")) quota.has_active_plan = *flag;
    quota.plan_name = text_member(value, "plan_name");
    return quota;
}

util::Json plan_quota_json(const PlanQuota& quota) {
    util::Json object = util::Json::object();
    object["max_databases"] = quota.max_databases;
    object["current_count"] = quota.current_count;
    object["can_add_more"] = quota.can_add_more;
    object["has_active_plan"] = quota.has_active_plan;
    object["plan_name"] = util::json_or_null(quota.plan_name);
    return object;
}

// Answers with one object of `backups`, `databases` and `plan`. The two requests fail separately:
// trouble with one leaves its part empty and the other is still shown, except for a refused token
// on the databases.
util::Result<util::Json> load_data(const std::optional<std::string>& token) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    const Request databases_request{.method = http::Method::get,
                                    .path = "/api/v2/databases",
                                    .headers = {bearer(bearer_token), accept_json()}};
    const Request backups_request{.method = http::Method::get,
                                  .path = "/api/v2/backups?limit=100",
                                  .headers = {bearer(bearer_token), accept_json()}};
    // Both at once on the one client; both end before either is looked at.
    std::vector<util::Result<Reply>> replies =
        client.send_all({databases_request, backups_request});
    // The replies are matched to the requests by position, so the order in the list given to
    // send_all and these two indexes must change together.
    util::Result<Reply>& databases_reply = replies[0];
    util::Result<Reply>& backups_reply = replies[1];

    util::Json databases = util::Json::array();
    // Stays null unless the databases reply holds data.quota, which lets a reader tell "no quota
    // known" from a quota of zero.
    util::Json plan = nullptr;
    if (!databases_reply) {
        write_stderr_line(
            fmt::format("Error fetching databases: {}", databases_reply.error().message()));
    } else if (databases_reply->status == 401 || databases_reply->status == 403) {
        // 401 and 403 end the whole call, even if the backups arrived. Otherwise a token without
        // access would look like an account without databases.
        return util::fail(fmt::format(
            "Token sin acceso a bases de datos ({}). Verifica que el token tenga permisos de "
            "lectura.",
            databases_reply->status));
    } else if (databases_reply->success()) {
        // Kept in a named local because `quota` points into it.
        const util::Json body = json_or_null_body(*databases_reply);
        if (const util::Json* quota = pointer(body, "data", "quota")) {
            plan = plan_quota_json(read_plan_quota(*quota));
        }
        for (const DatabaseEntry& entry : read_database_list(body)) {
            databases.push_back(database_entry_json(entry));
        }
    }

    util::Json backups = util::Json::array();
    if (!backups_reply) {
        write_stderr_line(
            fmt::format("Error fetching backups: {}", backups_reply.error().message()));
    } else if (!backups_reply->success()) {
        write_stderr_line(fmt::format("Backups API returned status {}", backups_reply->status));
    } else {
        for (const util::Json& value : find_backup_list(json_or_null_body(*backups_reply))) {
            backups.push_back(backup_item_json(parse_backup_item(value)));
        }
    }

    util::Json answer = util::Json::object();
    answer["backups"] = std::move(backups);
    answer["databases"] = std::move(databases);
    answer["plan"] = std::move(plan);
    return answer;
}

// ---------------------------------------------- registrations and emergencies

std::string emergency_backup_error_message(long status, std::string_view body) {
    // Prefers the service's own text and falls back to a fixed one per status. import_database and
    // save_database use this function for their failures too, so a changed text shows up there as
    // well.
    auto parsed = util::parse_json(body);
    if (parsed && parsed->is_object()) {
        const util::Json& object = *parsed;
        const std::optional<std::string> code = text_member(object, "code");
        // A cooldown can be signalled by the flag or by either code. A missing code compares
        // unequal to both, since an empty optional never equals a string.
        const bool cooldown =
            is_true(object, "cooldown") || code == "COOLDOWN" || code == "COOLDOWN_ACTIVE";
        const util::Json* chosen = member(object, "error");
        // `message` is looked at only when `error` is absent; an `error` of another type still
        // hides it and leaves the answer to the cooldown or status text.
        if (chosen == nullptr) chosen = member(object, "message");
        std::optional<std::string> detail;
        if (chosen != nullptr && chosen->is_string()) {
            const std::string_view trimmed =
                util::trim_unicode(chosen->get_ref<const std::string&>());
            // Text of nothing but white space does not count as detail, so the user is not shown a
            // blank message.
            if (!trimmed.empty()) detail = std::string(trimmed);
        }
        // With both, the waiting time is added to the service's text: {"error": "Espera",
        // "cooldown": true} gives "Espera Puedes solicitar otro backup de emergencia pasadas 6
        // horas desde el último."
        if (detail && cooldown) {
            return *detail +
                   " Puedes solicitar otro backup de emergencia pasadas 6 horas desde el último.";
        }
        if (detail) return *detail;
        if (cooldown) {
            return "Ya has solicitado un backup de emergencia en las últimas 6 horas. Debes "
                   "esperar antes de poder solicitar otro.";
        }
    }
    // Reached when the body is not a JSON object or has neither usable text nor a cooldown. A 403
    // with {"error": " "} thus gives the text for 403.
    switch (status) {
        case 400:
            return "Solicitud incorrecta. Revisa la base de datos seleccionada.";
        case 401:
            return "Token o sesión no válidos. Inicia sesión de nuevo en Tessarond.";
        case 403:
            return "No tienes permiso para solicitar backups de emergencia.";
        case 429:
            return "Demasiadas solicitudes. Espera unas horas antes de solicitar otro backup de "
                   "emergencia.";
        default:
            return fmt::format("No se pudo completar la solicitud (código {}).", status);
    }
}

util::Result<std::string> test_remote_database(const std::optional<std::string>& token,
                                               const Body& settings) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    TRY_ASSIGN(Reply reply, send_or(kNetworkError, client,
                                    {.method = http::Method::post,
                                     .path = "/api/v2/databases/test",
                                     .headers = {bearer(bearer_token), content_json()},
                                     .body = settings}));
    // Read before the status is tested, because success and failure both take their message from
    // it. A body that is not JSON leads to the default text of either branch.
    const util::Json body = json_or_null_body(reply);
    if (reply.success()) {
        const util::Json* found = data_message_or_root(body);
        if (found != nullptr && found->is_string()) return found->get<std::string>();
        return std::string("Conexión exitosa");
    }
    // A refusal reads `error` first and `message` second, both at the root; data.message is
    // consulted on success alone.
    const util::Json* found = member(body, "error");
    if (found == nullptr) found = member(body, "message");
    if (found != nullptr && found->is_string()) return util::fail(found->get<std::string>());
    return util::fail("No se pudo conectar");
}

util::Result<SaveDatabasePayload> read_save_database_payload(const util::Json& value) {
    // The fields are bound to the members of `p`, which read_record fills in place. database_id
    // alone may be missing; save_database reads that as a new database.
    SaveDatabasePayload p;
    TRY_STATUS(util::read_record("SaveDatabasePayload", value,
                                 {
                                     util::optional_field("database_id", p.database_id),
                                     util::required_field("name", p.name),
                                     util::required_field("db_type", p.db_type),
                                     util::required_field("db_host", p.db_host),
                                     util::required_field("db_port", p.db_port),
                                     util::required_field("db_user", p.db_user),
                                     util::required_field("db_password", p.db_password),
                                     util::required_field("db_name", p.db_name),
                                     util::required_field("backup_schedule", p.backup_schedule),
                                 }));
    return p;
}

util::Result<std::string> save_database(const std::optional<std::string>& token,
                                        const SaveDatabasePayload& payload) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    // The service's keys are camelCase while the payload's record uses snake_case, so a new field
    // has to be added in both places.
    const Body body{{"backupSchedule", payload.backup_schedule},
                    {"dbHost", payload.db_host},
                    {"dbName", payload.db_name},
                    {"dbPassword", payload.db_password},
                    {"dbPort", payload.db_port},
                    {"dbType", payload.db_type},
                    {"dbUser", payload.db_user},
                    {"name", payload.name}};
    // An empty id counts as none: database_id "" posts a new database to /api/v2/databases, while
    // "42" puts to /api/v2/databases/42. The id is dereferenced further down only when this is
    // true, so the test also guards an absent optional.
    const bool update = payload.database_id && !payload.database_id->empty();
    TRY_ASSIGN(Reply reply,
               send_or(kNetworkError, client,
                       {.method = update ? http::Method::put : http::Method::post,
                        .path = update ? fmt::format("/api/v2/databases/{}",
                                                     path_segment(*payload.database_id))
                                       : std::string("/api/v2/databases"),
                        .headers = {bearer(bearer_token), content_json()},
                        .body = body}));
    if (!reply.success()) {
        return util::fail(emergency_backup_error_message(reply.status, reply.text()));
    }
    const util::Json body_value = json_or_null_body(reply);
    // The root `message` is not consulted here, unlike in test_remote_database and
    // emergency_backup; without data.message the fixed text is returned.
    const util::Json* found = pointer(body_value, "data", "message");
    if (found != nullptr && found->is_string()) return found->get<std::string>();
    return std::string("Configuración guardada en Tessarond");
}

util::Result<std::string> emergency_backup(const std::optional<std::string>& token,
                                           const std::optional<std::string>& database_id) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    // A view into the caller's string, not a copy; an absent id becomes an empty view, so the test
    // below covers absent, empty and blank ids alike.
    const std::string_view id = database_id ? util::trim_unicode(*database_id) : std::string_view();
    if (id.empty()) {
        return util::fail(
            "Indica qué base de datos quieres respaldar. Si el error persiste, actualiza la app.");
    }
    // The service takes a list of ids, so the single one is wrapped: "42" goes out as databaseIds
    // ["42"] with urgent set to true. The trimmed id is sent, not the text as it was passed in.
    TRY_ASSIGN(
        Reply reply,
        send_or(kNetworkError, client,
                {.method = http::Method::post,
                 .path = "/api/v2/emergency-backup",
                 .headers = {bearer(bearer_token), content_json()},
                 .body = Body{{"databaseIds", Body::array({std::string(id)})}, {"urgent", true}}}));
    if (!reply.success()) {
        return util::fail(emergency_backup_error_message(reply.status, reply.text()));
    }
    const util::Json body = json_or_null_body(reply);
    const util::Json* found = data_message_or_root(body);
    if (found != nullptr && found->is_string()) return found->get<std::string>();
    return std::string("Backup de emergencia solicitado correctamente. Se procesará en breve.");
}

util::Status report_backup(const std::optional<std::string>& token, std::string_view backup_id,
                           std::string_view reason) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    const std::string_view trimmed = util::trim_unicode(reason);
    // A blank reason is refused before a client is made, so it never costs a request.
    if (trimmed.empty()) return util::fail("El motivo del reporte es obligatorio");
    TRY_ASSIGN(Client client, Client::command());
    TRY_ASSIGN(Reply reply,
               send_or(kNetworkError, client,
                       {.method = http::Method::post,
                        .path = fmt::format("/api/backups/{}/report", path_segment(backup_id)),
                        .headers = {bearer(bearer_token), content_json()},
                        .body = Body{{"reason", std::string(trimmed)}}}));
    if (reply.success()) return {};
    // A refusal shows the service's `error` text if the body has one, else the bare status; the
    // body of a successful report is not read at all.
    auto body = util::parse_json(reply.text());
    if (body) {
        if (std::optional<std::string> error = text_member(*body, "error"))
            return util::fail(*error);
    }
    return util::fail(fmt::format("Error al enviar reporte ({})", reply.status));
}

// ----------------------------------------------------------------- activity

std::string activity_target(const ActivityQuery& query) {
    // Pages count from 1, so 0 is raised to 1, and the limit is forced into 5 to 50. Page 0, limit
    // 200 and the filter "login" give /api/v2/activity?page=1&limit=50&type=login.
    const std::uint64_t page = query.page == 0 ? 1 : query.page;
    const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit, 5, 50);
    std::string target = fmt::format("/api/v2/activity?page={}&limit={}", page, limit);
    // Any other filter is dropped without an error and the request goes out unfiltered. Because
    // just these two words can get through, the text needs no escaping in the URL.
    if (query.type_filter == "download" || query.type_filter == "login") {
        target += "&type=" + *query.type_filter;
    }
    return target;
}

namespace {

// Copies the known keys into a new object, so anything else in the entry is not passed on. One
// missing required text drops the entry; a missing optional value becomes null.
std::optional<util::Json> read_activity_item(const util::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    util::Json item = util::Json::object();
    // Copies the text into `item` as it checks it. On a failure the function returns nothing and
    // the half-filled item is discarded.
    auto required = [&](const char* key) {
        std::optional<std::string> text = text_member(entry, key);
        if (!text) return false;
        item[key] = std::move(*text);
        return true;
    };
    auto optional_text = [&](const char* key) {
        item[key] = util::json_or_null(text_member(entry, key));
    };
    if (!required("id") || !required("type") || !required("occurred_at")) return std::nullopt;
    optional_text("ip_address");
    item["success"] = util::json_or_null(flag_member(entry, "success"));
    const util::Json* backup_id = member(entry, "backup_id");
    // Takes an integer that fits i64 and turns all else into null, without dropping the entry.
    // Unlike size_value it does not read text, so "12" becomes null.
    if (backup_id != nullptr && backup_id->is_number_integer() &&
        !(backup_id->is_number_unsigned() &&
          backup_id->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        item["backup_id"] = backup_id->get<std::int64_t>();
    } else {
        item["backup_id"] = nullptr;
    }
    optional_text("database_name");
    if (!required("client_label") || !required("device_summary")) return std::nullopt;
    optional_text("session_summary");
    return item;
}

// Covers the whole unsigned range and refuses negative numbers, which would otherwise turn into
// huge counts.
std::optional<std::uint64_t> u64_member(const util::Json& value, std::string_view key) {
    const util::Json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto n = found->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

}  // namespace

util::Json read_activity_page(const util::Json& data, std::uint64_t asked_page) {
    util::Json items = util::Json::array();
    const util::Json* listed = member(data, "items");
    if (listed != nullptr && listed->is_array()) {
        // Entries that cannot be read are left out one by one, while `total` below stays the
        // service's own count; the two need not agree.
        for (const util::Json& entry : *listed) {
            if (auto item = read_activity_item(entry)) items.push_back(std::move(*item));
        }
    }
    util::Json page = util::Json::object();
    page["items"] = std::move(items);
    page["total"] = u64_member(data, "total").value_or(0);
    // Without a usable page number in the reply, the page is taken to be the one asked for.
    page["page"] = u64_member(data, "page").value_or(asked_page);
    page["totalPages"] = u64_member(data, "totalPages").value_or(1);
    return page;
}

util::Result<util::Json> get_activity(const std::optional<std::string>& token,
                                      const ActivityQuery& query) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    TRY_ASSIGN(Reply reply, send_or(kNetworkError, client,
                                    {.method = http::Method::get,
                                     .path = activity_target(query),
                                     .headers = {bearer(bearer_token)}}));
    auto body = reply.json();
    // The body is tested before the status, so a reply that is not JSON fails in either case; the
    // status merely selects the text.
    if (!body) {
        return util::fail(reply.success() ? "Sin datos de actividad" : "Error al cargar actividad");
    }
    if (!reply.success()) {
        // Here `message` goes before `error`, the reverse of test_remote_database.
        const util::Json* found = member(*body, "message");
        if (found == nullptr) found = member(*body, "error");
        if (found != nullptr && found->is_string()) return util::fail(found->get<std::string>());
        return util::fail("Error al cargar actividad");
    }
    const util::Json* data = member(*body, "data");
    // A successful reply must have `data`, but its content may be thin: without `items` the page
    // comes back with an empty list instead of an error.
    if (data == nullptr) return util::fail("Sin datos de actividad");
    return read_activity_page(*data, query.page);
}

}  // namespace cloud
