/*
 * Holds the fixed table of commands and joins each row to the handler that serves it. The first
 * call of find_command or all_commands builds the joined catalogue, checking that no handler is
 * bound twice, that a bound handler reads the listed arguments, and that no handler is left
 * without a row. A row without a handler is allowed and keeps a null binding. From then on the
 * catalogue is only read, so the pointers and spans handed out stay valid until the process ends
 * and lookups need no lock.
 */
#include "lib/catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/check.h"

namespace app {
namespace {

using enum ArgType;
using enum Mode;

// These lists have static storage, so the spans kept in Entry and CommandSpec do not dangle. Rows
// share them: a change to kThreeKeys, for instance, changes six commands at once, and their
// handlers must change with it.
constexpr ArgSpec kPath[] = {{"path", Text}};
constexpr ArgSpec kWriteBinary[] = {{"path", Text}, {"contentsBase64", Text}};
constexpr ArgSpec kInput[] = {{"input", Record}};
constexpr ArgSpec kId[] = {{"id", Text}};
constexpr ArgSpec kConnectionId[] = {{"connectionId", Text}};
constexpr ArgSpec kExecuteQuery[] = {
    {"connectionId", Text}, {"database", OptText},     {"sql", Text},
    {"timeoutSec", OptU64}, {"keepDatabase", OptBool}, {"firstLine", OptU64}};
constexpr ArgSpec kCheckSqlImport[] = {{"connectionId", Text}, {"database", Text}, {"sql", Text}};
constexpr ArgSpec kConnDb[] = {{"connectionId", Text}, {"database", Text}};
// Differs from kConnDb only in the kind of database. The two are not interchangeable, since a
// handler's binding has to list the same kind as its row.
constexpr ArgSpec kConnOptDb[] = {{"connectionId", Text}, {"database", OptText}};
constexpr ArgSpec kThreeKeys[] = {{"connectionId", Text}, {"database", Text}, {"table", Text}};
constexpr ArgSpec kParams[] = {{"params", Record}};
constexpr ArgSpec kUserHost[] = {{"connectionId", Text}, {"user", Text}, {"host", Text}};
constexpr ArgSpec kConnParams[] = {{"connectionId", Text}, {"params", Record}};
constexpr ArgSpec kEmailPassword[] = {{"email", Text}, {"password", Text}};
constexpr ArgSpec kVerificationId[] = {{"verificationId", Text}};
constexpr ArgSpec kDesktopConfirm[] = {
    {"verificationId", Text},   {"code", Text},         {"email", Text},    {"password", Text},
    {"userId", Text},           {"userEmail", Text},    {"userName", Text}, {"userAvatar", OptText},
    {"discordAvatar", OptText}, {"discordLinked", Bool}};
constexpr ArgSpec kToken[] = {{"token", Text}};
constexpr ArgSpec kOptToken[] = {{"token", OptText}};
constexpr ArgSpec kImportDatabase[] = {{"token", OptText}, {"databaseId", Text}};
constexpr ArgSpec kSaveDatabase[] = {{"token", OptText}, {"payload", Record}};
constexpr ArgSpec kTestRemote[] = {{"token", OptText}, {"dbType", Text}, {"dbHost", Text},
                                   {"dbPort", U16},    {"dbUser", Text}, {"dbPassword", Text},
                                   {"dbName", Text}};
constexpr ArgSpec kEmergency[] = {{"token", OptText}, {"databaseId", OptText}};
constexpr ArgSpec kDownloadRequest[] = {{"token", OptText}, {"backupId", Text}};
constexpr ArgSpec kDownloadConfirm[] = {
    {"token", OptText}, {"backupId", Text}, {"verificationId", Text}, {"code", Text}};
constexpr ArgSpec kReport[] = {{"token", OptText}, {"backupId", Text}, {"reason", Text}};
constexpr ArgSpec kActivity[] = {
    {"token", OptText}, {"page", U64}, {"limit", U64}, {"typeFilter", OptText}};
constexpr ArgSpec kFilePath[] = {{"filePath", Text}};

// Stands for a command without arguments, as standard C++ has no arrays of length zero. A handler
// bound to such a row must list none either.
constexpr std::span<const ArgSpec> none() { return {}; }

struct Entry {
    std::string_view name;
    Mode mode;
    std::span<const ArgSpec> args;
};

// The order of the rows is the order of all_commands and unbuilt_commands; lookup by name does not
// depend on it. A Sync row occupies the thread that calls dispatch until its handler has replied,
// so work that may take long belongs in a Spawned row. Names must be unique: of two rows with one
// name, the first would take the handler and the second would get none.
constexpr Entry kEntries[] = {
    {"read_text_file", Sync, kPath},
    {"write_binary_file", Sync, kWriteBinary},
    {"get_startup_sql_file", Sync, none()},
    {"list_connections", Spawned, none()},
    {"save_connection", Spawned, kInput},
    {"delete_connection", Spawned, kId},
    {"get_connection_credentials", Spawned, kId},
    {"test_connection", Spawned, kInput},
    {"list_mysql_client_libraries", Sync, none()},
    {"connect_db", Spawned, kConnectionId},
    {"disconnect_db", Spawned, kConnectionId},
    {"active_connections", Spawned, none()},
    {"execute_query", Spawned, kExecuteQuery},
    {"check_sql_import", Spawned, kCheckSqlImport},
    {"list_databases", Spawned, kConnectionId},
    {"list_tables", Spawned, kConnDb},
    {"list_columns", Spawned, kThreeKeys},
    {"list_indexes", Spawned, kThreeKeys},
    {"list_foreign_keys", Spawned, kThreeKeys},
    {"get_table_ddl", Spawned, kThreeKeys},
    {"get_table_options", Spawned, kThreeKeys},
    {"get_table_stats", Spawned, kThreeKeys},
    {"get_database_overview", Spawned, kConnDb},
    {"get_database_monitor", Spawned, kConnOptDb},
    {"get_mysql_monitor", Spawned, kConnOptDb},
    {"export_sql", Spawned, kParams},
    {"list_mysql_users", Spawned, kConnOptDb},
    {"get_mysql_user_profile", Spawned, kUserHost},
    {"get_mysql_user_grants", Spawned, kUserHost},
    {"create_mysql_user", Spawned, kConnParams},
    {"save_mysql_user", Spawned, kConnParams},
    {"drop_mysql_user", Spawned, kUserHost},
    {"list_database_user_privileges", Spawned, kConnDb},
    {"set_database_privileges", Spawned, kConnParams},
    {"tessarond_desktop_initiate", Spawned, kEmailPassword},
    {"tessarond_desktop_poll", Spawned, kVerificationId},
    {"tessarond_desktop_confirm", Spawned, kDesktopConfirm},
    {"tessarond_login_import", Spawned, kEmailPassword},
    {"tessarond_get_session", Spawned, none()},
    {"tessarond_logout", Sync, none()},
    {"tessarond_test_token", Spawned, kToken},
    {"tessarond_load_data", Spawned, kOptToken},
    {"tessarond_import_database", Spawned, kImportDatabase},
    {"tessarond_save_database", Spawned, kSaveDatabase},
    {"tessarond_test_remote_database", Spawned, kTestRemote},
    {"tessarond_connect_server", Spawned, kInput},
    {"tessarond_create_backup_user", Spawned, kInput},
    {"tessarond_suggest_backup_credentials", Sync, none()},
    {"tessarond_emergency_backup", Spawned, kEmergency},
    {"tessarond_download_request", Spawned, kDownloadRequest},
    {"tessarond_download_confirm", Spawned, kDownloadConfirm},
    {"tessarond_report_backup", Spawned, kReport},
    {"tessarond_get_activity", Spawned, kActivity},
    {"tessarond_open_folder", Sync, kFilePath},
    {"tessarond_check_update", Spawned, none()},
};
// A row added or removed needs this number changed too, so a line lost by accident stops the
// build.
static_assert(std::size(kEntries) == 55);

// by_name holds the addresses of elements of specs, so specs must not change once the index is
// filled.
struct Catalogue {
    std::vector<CommandSpec> specs;
    std::unordered_map<std::string_view, const CommandSpec*> by_name;
};

// A binding that reads other keys or kinds than the catalogue lists is a
// programming error: the program refuses to start rather than misread calls.
bool same_arguments(const Entry& entry, const commands::Binding& binding) {
    // The comparison goes position by position, so the same arguments in another order also count
    // as a mismatch.
    if (std::ranges::equal(entry.args, binding.args)) return true;
    std::fprintf(
        stderr,
        "[tessarond-sql] the handler of %.*s reads other arguments than the catalogue lists\n",
        static_cast<int>(entry.name.size()), entry.name.data());
    return false;
}

const Catalogue& catalogue() {
    // A function-local static is initialised once even when several threads make the first call
    // together. The object is never deleted, so a task still running while the process ends can go
    // on using it.
    static const Catalogue* built = [] {
        auto* c = new Catalogue();
        std::unordered_map<std::string_view, const commands::Binding*> bound;
        // A new group of handlers has to be added to this list, or its commands keep a null
        // binding and answer that they are not available. The addresses stored below end up in the
        // specs, so the elements of these tables must live as long as the process.
        for (auto table : {commands::file_handlers(), commands::connection_handlers(),
                           commands::client_library_handlers(), commands::query_handlers(),
                           commands::schema_handlers(), commands::monitor_handlers(),
                           commands::tessarond_handlers(), commands::update_handlers(),
                           commands::tessarond_data_handlers(), commands::users_handlers(),
                           commands::export_handlers()}) {
            for (const auto& binding : table) {
                // A handler bound twice, or for a name the catalogue does not
                // have, is a programming error.
                CHECK(bound.emplace(binding.name, &binding).second);
            }
        }
        c->specs.reserve(std::size(kEntries));
        for (const auto& e : kEntries) {
            auto it = bound.find(e.name);
            const commands::Binding* binding = it == bound.end() ? nullptr : it->second;
            if (it != bound.end()) {
                CHECK(same_arguments(e, *binding));
                // Taking matched handlers out leaves in bound just those whose name has no row,
                // which the check after the loop relies on.
                bound.erase(it);
            }
            c->specs.push_back({e.name, e.mode, e.args, binding});
        }
        CHECK(bound.empty());
        // Runs after the last push_back, since a reallocation of specs would invalidate the
        // addresses.
        for (const auto& spec : c->specs) c->by_name.emplace(spec.name, &spec);
        return c;
    }();
    return *built;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
    const auto& by_name = catalogue().by_name;
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

std::span<const CommandSpec> all_commands() { return catalogue().specs; }

}  // namespace app
