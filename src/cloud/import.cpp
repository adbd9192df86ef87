// The databases of the service account as connections to save.

#include <fmt/format.h>

#include "cloud/cloud.h"

namespace cloud {
namespace {

// The usual MySQL port, in line with "mysql" as the type assumed by read_import_candidate when the
// service names none.
constexpr std::uint16_t kDefaultPort = 3306;
constexpr std::string_view kAccountImportName = "Base de datos Tessarond";
constexpr std::string_view kLoginRefusedAfterSignIn =
    "Verificación OK, pero no se pudo obtener las bases de datos. Intenta importar manualmente.";

// Keeps the difference between absent and empty: no value becomes null, while an empty text stays
// an empty text.
util::Json optional_text(const std::optional<std::string>& text) {
    return text ? util::Json(*text) : util::Json(nullptr);
}

// The databases a list reply names by a text id, in order.
std::vector<std::string> listed_database_ids(const util::Json& reply) {
    std::vector<std::string> ids;
    const util::Json* databases = member(reply, "databases");
    // A reply without a list is treated like an empty list. Inside a list, an element without a
    // text id is skipped and the others are kept.
    if (databases == nullptr || !databases->is_array()) return ids;
    for (const util::Json& element : *databases) {
        if (std::optional<std::string> id = text_member(element, "id")) {
            ids.push_back(std::move(*id));
        }
    }
    return ids;
}

// One database's details; nothing when they cannot be had or are incomplete.
std::optional<ImportCandidate> fetch_details(const Client& client, const std::string& id) {
    // Every kind of failure gives the same empty result, whether network, status, JSON or missing
    // fields, so one broken database does not keep import_after_sign_in from returning the others.
    auto reply =
        client.send({.method = http::Method::get,
                     .path = fmt::format("/api/config/database/{}/details", path_segment(id)),
                     .headers = {accept_json()}});
    if (!reply || !reply->success()) return std::nullopt;
    auto settings = reply->json();
    if (!settings) return std::nullopt;
    return read_import_candidate(*settings, id, kAccountImportName);
}

}  // namespace

// Writes every key each time. `database` is null when the service named none; the password is
// included as it was received, since the result describes a connection to save.
util::Json import_candidate_json(const ImportCandidate& candidate) {
    util::Json object = util::Json::object();
    object["id"] = candidate.id;
    object["name"] = candidate.name;
    object["db_type"] = candidate.db_type;
    object["host"] = candidate.host;
    object["port"] = candidate.port;
    object["user"] = candidate.user;
    object["password"] = candidate.password;
    object["database"] = optional_text(candidate.database);
    return object;
}

util::Json import_candidates_json(const std::vector<ImportCandidate>& candidates) {
    util::Json list = util::Json::array();
    for (const auto& candidate : candidates) list.push_back(import_candidate_json(candidate));
    return list;
}

// Reads the port strictly and falls back to 3306 for anything doubtful: "+3307" gives 3307, while
// "33o6", "", "+" and "70000" give 3306. The text must consist of digits after the optional plus,
// with no spaces.
std::uint16_t read_service_port(const util::Json& settings) {
    const std::optional<std::string> text = text_member(settings, "dbPort");
    if (!text) return kDefaultPort;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return kDefaultPort;
    std::uint32_t port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return kDefaultPort;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing inside the loop also prevents overflow: port is at most 65535 before each
        // multiplication, so it never exceeds 655359, however long the text is.
        if (port > 65535) return kDefaultPort;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<ImportCandidate> read_import_candidate(const util::Json& settings, std::string id,
                                                     std::string_view default_name) {
    ImportCandidate candidate;
    candidate.host = text_member(settings, "dbHost").value_or("");
    candidate.user = text_member(settings, "dbUser").value_or("");
    // Host and user are the two fields a connection cannot do without. The remaining ones have
    // defaults, and an empty password is accepted.
    if (candidate.host.empty() || candidate.user.empty()) return std::nullopt;
    candidate.id = std::move(id);
    candidate.name = text_member(settings, "name").value_or(std::string(default_name));
    candidate.db_type = text_member(settings, "type").value_or("mysql");
    candidate.port = read_service_port(settings);
    candidate.password = text_member(settings, "dbPassword").value_or("");
    // Stays optional, unlike the fields above, so that import_candidate_json can write null for
    // it.
    candidate.database = text_member(settings, "dbName");
    return candidate;
}

// Signs in, lists the databases and fetches the details of each. The three kinds of request must
// share the one client: no token is taken from the login reply, and the later requests carry no
// authorization header of their own.
util::Result<std::vector<ImportCandidate>> import_after_sign_in(const Client& client,
                                                                std::string_view email,
                                                                std::string_view password) {
    auto login = client.send(
        {.method = http::Method::post,
         .path = "/api/auth/login",
         .headers = {content_json()},
         .body = Body{{"email", std::string(email)}, {"password", std::string(password)}}});
    if (!login) return std::unexpected(network_error(kSignInForImportError, login.error()));
    // The status alone decides; the body of the login reply is not read, and the fixed message
    // points to the manual import instead.
    if (!login->success()) return util::fail(std::string(kLoginRefusedAfterSignIn));

    auto list = client.send({.method = http::Method::get,
                             .path = "/api/config/database/list",
                             .headers = {accept_json()}});
    // No reply at all is still an error here, in contrast to a refused or unreadable list below,
    // which gives an empty result.
    if (!list) return std::unexpected(network_error(kListForImportError, list.error()));
    // The device is signed in by now: a list that cannot be read imports
    // nothing rather than failing the sign-in.
    std::vector<ImportCandidate> candidates;
    if (!list->success()) return candidates;
    auto listed = list->json();
    if (!listed) return candidates;

    // The details are requested one after another, so the candidates keep the order of the list,
    // without those that could not be read.
    for (const std::string& id : listed_database_ids(*listed)) {
        if (auto candidate = fetch_details(client, id)) candidates.push_back(std::move(*candidate));
    }
    return candidates;
}

}  // namespace cloud
