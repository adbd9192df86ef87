/*
 * Builds the SQL text that changes a MySQL or MariaDB account and reads grant-table rows back into
 * typed values; nothing here runs a statement. Stored rows and requests both become Rights with
 * sorted, duplicate-free privilege lists, and level_statements compares two of them to produce a
 * GRANT, a REVOKE, both or neither. account_settings_statements chains the SSL, limit, global and
 * database steps and updates the caller's HeldRights on the way, so a later entry is compared with
 * the state the earlier statements would leave. The account argument is pasted in as given, so it
 * must already have the quoted form that mysql_account_literal produces.
 */
#include "users/statements.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "util/text.h"

namespace users {
namespace {

// One table serves both directions: filter_privileges matches requests against the first field,
// mysql_row_privileges matches column names against the second. A privilege absent from here is
// neither read, granted nor revoked. The first field must stay upper case, because it is compared
// exactly with upper-cased text.
constexpr CataloguePrivilege kCatalogue[] = {
    {"SELECT", "Select_priv", true},
    {"INSERT", "Insert_priv", true},
    {"UPDATE", "Update_priv", true},
    {"DELETE", "Delete_priv", true},
    {"CREATE", "Create_priv", true},
    {"DROP", "Drop_priv", true},
    {"RELOAD", "Reload_priv", false},
    {"SHUTDOWN", "Shutdown_priv", false},
    {"PROCESS", "Process_priv", false},
    {"FILE", "File_priv", false},
    {"REFERENCES", "References_priv", true},
    {"INDEX", "Index_priv", true},
    {"ALTER", "Alter_priv", true},
    {"SHOW DATABASES", "Show_db_priv", false},
    {"SUPER", "Super_priv", false},
    {"CREATE TEMPORARY TABLES", "Create_tmp_table_priv", true},
    {"LOCK TABLES", "Lock_tables_priv", true},
    {"EXECUTE", "Execute_priv", true},
    {"REPLICATION SLAVE", "Repl_slave_priv", false},
    {"REPLICATION CLIENT", "Repl_client_priv", false},
    {"CREATE VIEW", "Create_view_priv", true},
    {"SHOW VIEW", "Show_view_priv", true},
    {"CREATE ROUTINE", "Create_routine_priv", true},
    {"ALTER ROUTINE", "Alter_routine_priv", true},
    {"CREATE USER", "Create_user_priv", false},
    {"EVENT", "Event_priv", true},
    {"TRIGGER", "Trigger_priv", true},
    {"CREATE TABLESPACE", "Create_tablespace_priv", false},
};

// Kept out of the catalogue because Rights carries it as a flag. REVOKE lists it like a privilege,
// while GRANT takes it as a trailing clause, hence the second constant with its own leading blank.
constexpr std::string_view kGrantOption = "GRANT OPTION";
constexpr std::string_view kGrantOptionSuffix = " WITH GRANT OPTION";

// The flag only narrows the database level: RELOAD passes for Global and fails for Database, while
// SELECT passes for both.
bool in_level(const CataloguePrivilege& privilege, Level level) {
    return level == Level::Global || privilege.database_level;
}

// Backslashes doubled first, then each single quote preceded by one.
std::string escape_part(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    // A single pass over the input means that a backslash added in front of a quote is not itself
    // doubled: a\'b comes out as a\\\'b.
    for (char c : text) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '\'') {
            out.append("\\'");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
    // Comparing the sizes first settles names of different length without lowering either of them.
    return a.size() == b.size() && util::to_lower_ascii(a) == util::to_lower_ascii(b);
}

// The index of the first column of that name, if any.
std::optional<std::size_t> column_index(const mysql_driver::MysqlRow& row,
                                        std::string_view column) {
    if (!row.columns) return std::nullopt;
    const auto& names = *row.columns;
    // Bounded by both lists, so an index returned from here is valid in row.cells even when the
    // row has fewer cells than names. Callers index with it unchecked.
    for (std::size_t i = 0; i < names.size() && i < row.cells.size(); ++i) {
        if (equals_ascii_case(names[i], column)) return i;
    }
    return std::nullopt;
}

// The text of a column when it holds one that is not empty.
std::optional<std::string> named_value(const mysql_driver::MysqlRow& row, std::string_view column) {
    auto index = column_index(row, column);
    if (!index) return std::nullopt;
    auto text = mysql_driver::mysql_value_to_text(row.cells[*index]);
    // A missing column, NULL and an empty text all end as nothing, which lets
    // mysql_row_ssl_options treat presence alone as "a value is set".
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool is_yes(const mysql_driver::MysqlValue& value) {
    return value && (*value == "Y" || *value == "y");
}

std::optional<std::uint32_t> named_u32(const mysql_driver::MysqlRow& row, std::string_view column) {
    auto value = mysql_row_named_u64(row, column);
    // The range is checked before the cast, which would otherwise wrap: 4294967296 would turn into
    // 0 instead of nothing.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    // std::unique only drops equal neighbours, so the sort has to come first. The same order is
    // what difference relies on.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// Elements of sorted `a` that are not in sorted `b`.
std::vector<std::string> difference(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
    std::vector<std::string> out;
    // std::set_difference needs both inputs sorted the same way; on unsorted lists the result
    // would be meaningless. {DELETE, SELECT} minus {SELECT} leaves {DELETE}.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Finds the entry by exact, case-sensitive spelling or adds one without rights, so a database not
// yet listed counts as holding nothing. The reference points into the vector and a later insertion
// may invalidate it; finish with it before asking for another database.
Rights& held_database(HeldRights& held, const std::string& spelling) {
    for (auto& [name, rights] : held.databases) {
        if (name == spelling) return rights;
    }
    return held.databases.emplace_back(spelling, Rights{}).second;
}

std::string database_level(std::string_view spelling) {
    // Only backticks are altered. Wildcards and backslashes go through as spelled, so a pattern
    // stays a pattern and an escaped name stays escaped.
    return fmt::format("`{}`.*", quote_database_name(spelling));
}

}  // namespace

util::Status validate_user_host(std::string_view user, std::string_view host) {
    // Tested before the characters, so a blank user next to a host with a quote is reported as
    // missing.
    if (util::is_blank(user) || util::is_blank(host)) {
        return util::fail("Usuario y host son obligatorios");
    }
    const auto refused = [](std::string_view text) {
        if (text.find('\'') != std::string_view::npos) return true;
        std::size_t offset = 0;
        while (offset < text.size()) {
            const std::optional<char32_t> code_point = util::utf8_next(text, offset);
            // Bytes that do not decode are stepped over one at a time and are not a reason to
            // refuse the text.
            if (!code_point) {
                ++offset;
                continue;
            }
            if (*code_point > 0xFFFF) return true;
        }
        return false;
    };
    if (refused(user) || refused(host)) {
        return util::fail("Caracteres no permitidos en usuario u host");
    }
    return {};
}

std::string mysql_account_literal(std::string_view user, std::string_view host) {
    // Each part is escaped on its own, so the outer quotes and the @ come only from the format:
    // o'neil and % give 'o\'neil'@'%'.
    return fmt::format("'{}'@'{}'", escape_part(user), escape_part(host));
}

std::string escape_single_quotes(std::string_view text) { return escape_part(text); }

std::string quote_database_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // The surrounding backticks are left to the caller: a`b becomes a``b here, and
        // database_level adds the outer pair.
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    return out;
}

// Meant for a plain name and to be applied once: my_db becomes my\_db, but a second pass would
// escape the escape and give my\\\_db.
std::string escape_database_wildcards(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c == '\\' || c == '_' || c == '%') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool has_database_wildcards(std::string_view name) {
    return name.find_first_of("_%\\") != std::string_view::npos;
}

std::string quoted_password(std::string_view password) {
    return fmt::format("'{}'", escape_part(password));
}

std::string database_name_condition(std::string_view name) {
    // The backslashes of a grant-table spelling are doubled for the literal: my\_db is written as
    // 'my\\_db', which reads back as my\_db where backslash escapes are in force.
    return fmt::format("Db = '{}'", escape_part(name));
}

// The span refers to a constant with static storage, so callers may keep it.
std::span<const CataloguePrivilege> privilege_catalogue() { return kCatalogue; }

std::optional<std::string> ascii_upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::optional<char32_t> code_point = util::utf8_next(text, offset);
        // One malformed byte rejects the whole text; no partly converted word is returned.
        if (!code_point) return std::nullopt;
        const char32_t c = *code_point;
        if (c < 0x80) {
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                               : static_cast<char>(c));
            continue;
        }
        // The only characters outside ASCII whose full upper case is ASCII.
        switch (c) {
            case U'\u00DF':  // ß
                out.append("SS");
                break;
            case U'\u0131':  // dotless i
                out.push_back('I');
                break;
            case U'\u017F':  // long s
                out.push_back('S');
                break;
            case U'\uFB00':
                out.append("FF");
                break;
            case U'\uFB01':
                out.append("FI");
                break;
            case U'\uFB02':
                out.append("FL");
                break;
            case U'\uFB03':
                out.append("FFI");
                break;
            case U'\uFB04':
                out.append("FFL");
                break;
            case U'\uFB05':
            case U'\uFB06':
                out.append("ST");
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::vector<std::string> filter_privileges(const std::vector<std::string>& requested, Level level) {
    std::vector<std::string> kept;
    for (const std::string& text : requested) {
        const std::optional<std::string> upper = ascii_upper_case(text);
        if (!upper || *upper == kGrantOption) continue;
        for (const CataloguePrivilege& privilege : kCatalogue) {
            // The match is exact after upper-casing and nothing is trimmed, so " select" is
            // dropped. At the database level {"select", "SELECT", "reload"} yields just SELECT:
            // the first two merge in sorted_unique and RELOAD is not a database privilege.
            if (in_level(privilege, level) && privilege.name == *upper) {
                kept.push_back(*upper);
                break;
            }
        }
    }
    return sorted_unique(std::move(kept));
}

std::string join_privileges(const std::vector<std::string>& privileges) {
    return fmt::format("{}", fmt::join(privileges, ", "));
}

std::string ssl_clause(const SslOptionsInput& ssl) {
    // A type that has no ASCII upper case falls back to an empty one, which matches no keyword and
    // ends as REQUIRE NONE, like an unknown word.
    const std::string type = ascii_upper_case(ssl.require_type).value_or("");
    if (type == "SSL") return "REQUIRE SSL";
    if (type == "X509") return "REQUIRE X509";
    // The pairs hold references to the fields of ssl, so nothing is copied. Their order here is
    // the order of the clauses in the result.
    const std::pair<std::string_view, const std::optional<std::string>&> parts[] = {
        {"ISSUER", ssl.issuer},
        {"SUBJECT", ssl.subject},
        {"CIPHER", ssl.cipher},
    };
    if (std::none_of(std::begin(parts), std::end(parts),
                     [&](const auto& part) { return part.first == type; })) {
        return "REQUIRE NONE";
    }
    // The part the type names always (an absent value as ''), with each
    // other part that holds a value: a requirement of issuer and subject is
    // written back whole.
    std::vector<std::string> clauses;
    for (const auto& [name, value] : parts) {
        // With type ISSUER, no issuer and a cipher of X, the result is REQUIRE ISSUER '' AND
        // CIPHER 'X'; the absent subject is left out.
        if (name == type || (value && !value->empty())) {
            clauses.push_back(fmt::format("{} {}", name, quoted_password(value.value_or(""))));
        }
    }
    return fmt::format("REQUIRE {}", fmt::join(clauses, " AND "));
}

std::optional<std::string> limit_refusal(const ResourceLimitsInput& limits, bool mariadb) {
    // MariaDB keeps simultaneous connections in a signed 32-bit field and
    // answers a syntax error for more; MySQL's column is unsigned.
    constexpr std::uint32_t kMariadbUserConnections = 2147483647;
    // The bound itself is accepted: 2147483647 passes and 2147483648 is refused. An absent limit,
    // or a server that is not MariaDB, passes without a check.
    if (mariadb && limits.max_user_connections &&
        *limits.max_user_connections > kMariadbUserConnections) {
        return fmt::format("El límite «Conexiones simultáneas» no puede ser mayor que {}",
                           kMariadbUserConnections);
    }
    return std::nullopt;
}

std::string limit_clauses(const ResourceLimitsInput& limits) {
    std::vector<std::string> clauses;
    const std::pair<std::string_view, const std::optional<std::uint32_t>&> parts[] = {
        {"MAX_QUERIES_PER_HOUR", limits.max_questions_per_hour},
        {"MAX_UPDATES_PER_HOUR", limits.max_updates_per_hour},
        {"MAX_CONNECTIONS_PER_HOUR", limits.max_connections_per_hour},
        {"MAX_USER_CONNECTIONS", limits.max_user_connections},
    };
    for (const auto& [clause, limit] : parts) {
        // Presence decides, not the value: a limit of 0 is written out, since to the server 0
        // means unlimited and is how a limit is lifted.
        if (limit) clauses.push_back(fmt::format("{} {}", clause, *limit));
    }
    return fmt::format("{}", fmt::join(clauses, " "));
}

std::string mysql_row_named_text(const mysql_driver::MysqlRow& row, std::string_view column) {
    auto index = column_index(row, column);
    if (!index) return "";
    // NULL and an absent column both read as "", so callers cannot tell them from a stored empty
    // text.
    return mysql_driver::mysql_value_to_text(row.cells[*index]).value_or("");
}

std::optional<std::uint64_t> mysql_row_named_u64(const mysql_driver::MysqlRow& row,
                                                 std::string_view column) {
    auto index = column_index(row, column);
    if (!index || !row.cells[*index]) return std::nullopt;
    std::string_view digits = *row.cells[*index];
    // std::from_chars does not accept a leading '+', so one is removed by hand; a second one then
    // fails the digit test.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still be too many: 18446744073709551616 is one above the 64-bit maximum and
    // is reported as an error, giving nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

RowPrivileges mysql_row_privileges(const mysql_driver::MysqlRow& row, Level level) {
    RowPrivileges out;
    if (!row.columns) return out;
    const auto& names = *row.columns;
    for (std::size_t i = 0; i < names.size() && i < row.cells.size(); ++i) {
        // Handled before the catalogue loop because it sets the flag and has no catalogue entry of
        // its own.
        if (equals_ascii_case(names[i], "Grant_priv")) {
            out.grant_option = is_yes(row.cells[i]);
            continue;
        }
        for (const CataloguePrivilege& privilege : kCatalogue) {
            if (in_level(privilege, level) && equals_ascii_case(names[i], privilege.column)) {
                if (is_yes(row.cells[i])) out.privileges.emplace_back(privilege.name);
                // Column names in the catalogue are distinct, so the search ends at the match
                // whether or not the cell says yes.
                break;
            }
        }
    }
    return out;
}

std::optional<DatabaseGrant> mysql_row_to_database_grant(const mysql_driver::MysqlRow& row,
                                                         std::string_view database) {
    DatabaseGrant grant;
    grant.user = mysql_row_named_text(row, "User");
    if (grant.user.empty()) return std::nullopt;
    grant.host = mysql_row_named_text(row, "Host");
    const std::string db = mysql_row_named_text(row, "Db");
    // The stored spelling is kept with its escapes, because database_statements finds held rights
    // by that exact text.
    grant.database = db.empty() ? std::string(database) : db;
    RowPrivileges privileges = mysql_row_privileges(row, Level::Database);
    grant.privileges = std::move(privileges.privileges);
    grant.grant_option = privileges.grant_option;
    return grant;
}

SslOptions mysql_row_ssl_options(const mysql_driver::MysqlRow& row) {
    SslOptions out;
    const std::optional<std::string> type = named_value(row, "ssl_type");
    out.issuer = named_value(row, "x509_issuer");
    out.subject = named_value(row, "x509_subject");
    out.cipher = named_value(row, "ssl_cipher");
    const std::string upper = type ? util::to_upper_ascii(*type) : "";
    if (!type || *type == "NONE") {
        out.require_type = "NONE";
    } else if (upper == "SSL" || upper == "ANY") {
        out.require_type = "SSL";
    } else if (upper == "X509") {
        out.require_type = "X509";
    } else if (out.issuer) {
        // Any other type is told apart by the first field that is filled, in the order issuer,
        // subject, cipher. A row with a subject and a cipher reads as SUBJECT, and the cipher is
        // still returned beside it.
        out.require_type = "ISSUER";
    } else if (out.subject) {
        out.require_type = "SUBJECT";
    } else if (out.cipher) {
        out.require_type = "CIPHER";
    } else {
        out.require_type = "SSL";
    }
    return out;
}

ResourceLimits mysql_row_resource_limits(const mysql_driver::MysqlRow& row) {
    return ResourceLimits{named_u32(row, "max_questions"), named_u32(row, "max_updates"),
                          named_u32(row, "max_connections"),
                          named_u32(row, "max_user_connections")};
}

Rights rights_of_row(const mysql_driver::MysqlRow& row, Level level) {
    RowPrivileges privileges = mysql_row_privileges(row, level);
    // The row yields its privileges in column order; they are sorted here because level_statements
    // compares sorted lists.
    return Rights{sorted_unique(std::move(privileges.privileges)), privileges.grant_option};
}

Rights wanted_rights(const std::vector<std::string>& requested, bool grant_option, Level level) {
    return Rights{filter_privileges(requested, level), grant_option};
}

std::vector<std::string> level_statements(std::string_view on, std::string_view account,
                                          const Rights& held, const Rights& wanted) {
    std::vector<std::string> statements;
    // Rights on both sides are never mentioned: holding {DELETE, SELECT} and wanting {INSERT,
    // SELECT} gives GRANT INSERT followed by REVOKE DELETE, and SELECT is left alone throughout.
    const std::vector<std::string> missing = difference(wanted.privileges, held.privileges);
    const bool add_option = wanted.grant_option && !held.grant_option;
    if (!missing.empty() || add_option) {
        // GRANT needs at least one privilege word, and USAGE stands for none, so it carries the
        // option alone without adding a right.
        statements.push_back(fmt::format("GRANT {} ON {} TO {}{}",
                                         missing.empty() ? "USAGE" : join_privileges(missing), on,
                                         account, add_option ? kGrantOptionSuffix : ""));
    }
    std::vector<std::string> extra = difference(held.privileges, wanted.privileges);
    // Appended only after the difference is taken, as the privilege lists never contain it. The
    // result reads like REVOKE DELETE, GRANT OPTION ON ...
    if (held.grant_option && !wanted.grant_option) extra.emplace_back(kGrantOption);
    if (!extra.empty()) {
        statements.push_back(
            fmt::format("REVOKE {} ON {} FROM {}", join_privileges(extra), on, account));
    }
    return statements;
}

std::vector<std::string> database_statements(std::string_view account, std::string_view database,
                                             const Rights& wanted, HeldRights& held) {
    const std::string name(database);
    Rights& rights = held_database(held, name);
    std::vector<std::string> statements =
        level_statements(database_level(name), account, rights, wanted);
    // This must follow level_statements: rights is the held side of that comparison, and assigning
    // first would make both sides equal and produce no statements.
    rights = wanted;
    return statements;
}

std::vector<std::string> account_settings_statements(std::string_view account,
                                                     const AccountSettings& settings,
                                                     HeldRights& held) {
    std::vector<std::string> statements;
    if (settings.ssl_options) {
        statements.push_back(
            fmt::format("ALTER USER {} {}", account, ssl_clause(*settings.ssl_options)));
    }
    if (settings.resource_limits) {
        const std::string clauses = limit_clauses(*settings.resource_limits);
        // Limits may be given with every field absent; without this test the statement would end
        // in a bare WITH.
        if (!clauses.empty())
            statements.push_back(fmt::format("ALTER USER {} WITH {}", account, clauses));
    }
    // An empty list with the flag off leaves the global rights untouched instead of revoking them.
    // The test looks at the unfiltered list, so texts that all fail the filter still lead to a
    // comparison, with no privileges wanted.
    if (!settings.global_privileges.empty() || settings.global_grant_option) {
        const Rights wanted =
            wanted_rights(settings.global_privileges, settings.global_grant_option, Level::Global);
        for (std::string& statement : level_statements("*.*", account, held.global, wanted)) {
            statements.push_back(std::move(statement));
        }
        held.global = wanted;
    }
    for (const DatabaseGrantInput& grant : settings.database_grants) {
        if (grant.database.empty()) continue;
        // Unlike the global step, an entry with no privileges and no grant option still counts: it
        // revokes whatever held records for that database.
        const Rights wanted = wanted_rights(grant.privileges, grant.grant_option, Level::Database);
        for (std::string& statement : database_statements(account, grant.database, wanted, held)) {
            statements.push_back(std::move(statement));
        }
    }
    return statements;
}

std::vector<DatabaseGrantInput> collect_create_user_grants(const CreateMysqlUserParams& params) {
    // The list wins outright; the short form is not merged into it.
    if (!params.database_grants.empty()) return params.database_grants;
    // The short form needs at least one privilege, so a database with only the grant option set
    // yields no grant.
    if (params.database && !params.database->empty() && !params.privileges.empty()) {
        return {DatabaseGrantInput{*params.database, params.privileges, params.grant_option}};
    }
    return {};
}

}  // namespace users
