// The MySQL/MariaDB account commands: listing and reading accounts,
// creating, changing and dropping them, and the rights on one database.

#include "users/users.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/inputs.h"

namespace commands {
namespace {

using util::Json;

// ---------------------------------------------------------------------------
// Answers

Json user_row_json(const users::MysqlUserRow& row) {
    Json out = Json::object();
    out["user"] = row.user;
    out["host"] = row.host;
    // Lock and expiry states may be unknown; they then go out as null with the key still present,
    // so the caller can tell "unknown" from false. Access to the database is a plain value.
    out["account_locked"] = util::json_or_null(row.account_locked);
    out["password_expired"] = util::json_or_null(row.password_expired);
    out["has_access_to_database"] = row.has_access_to_database;
    return out;
}

// Also used for the grants inside a profile, so the per-database listing and the profile show a
// grant in the same shape.
Json database_grant_json(const users::DatabaseGrant& grant) {
    Json out = Json::object();
    out["user"] = grant.user;
    out["host"] = grant.host;
    out["database"] = grant.database;
    out["privileges"] = grant.privileges;
    out["grant_option"] = grant.grant_option;
    return out;
}

Json profile_json(const users::MysqlUserProfile& profile) {
    Json out = Json::object();
    out["user"] = profile.user;
    out["host"] = profile.host;
    out["global_privileges"] = profile.global_privileges;
    out["global_grant_option"] = profile.global_grant_option;
    // Starting from an explicit array keeps the answer an empty list, not null, for an account
    // without database grants.
    Json grants = Json::array();
    for (const auto& grant : profile.database_grants) grants.push_back(database_grant_json(grant));
    out["database_grants"] = std::move(grants);
    const users::ResourceLimits& limits = profile.resource_limits;
    Json limits_json = Json::object();
    // A missing limit becomes null and stays distinct from 0, which MySQL reads as "no limit".
    limits_json["max_questions_per_hour"] = util::json_or_null(limits.max_questions_per_hour);
    limits_json["max_updates_per_hour"] = util::json_or_null(limits.max_updates_per_hour);
    limits_json["max_connections_per_hour"] = util::json_or_null(limits.max_connections_per_hour);
    limits_json["max_user_connections"] = util::json_or_null(limits.max_user_connections);
    out["resource_limits"] = std::move(limits_json);
    const users::SslOptions& ssl = profile.ssl_options;
    Json ssl_json = Json::object();
    // The require type is written as it is, while issuer, subject and cipher become null when not
    // set.
    ssl_json["require_type"] = ssl.require_type;
    ssl_json["issuer"] = util::json_or_null(ssl.issuer);
    ssl_json["subject"] = util::json_or_null(ssl.subject);
    ssl_json["cipher"] = util::json_or_null(ssl.cipher);
    out["ssl_options"] = std::move(ssl_json);
    out["grants_display"] = profile.grants_display;
    out["not_carried"] = profile.not_carried;
    return out;
}

// Turns a status without a value into a handler's answer: the error is passed on unchanged,
// success becomes JSON null. The create, save, drop and set handlers end in it.
util::Result<std::string> done(const util::Status& status) {
    if (!status) return std::unexpected(status.error());
    return null_json();
}

// ---------------------------------------------------------------------------
// Handlers

struct UserHostArgs {
    std::string connection_id;
    std::string user;
    // MySQL identifies an account by user and host together: 'app'@'localhost' and 'app'@'%' are
    // two accounts with separate rights, so the user alone is not enough to find one.
    std::string host;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &UserHostArgs::connection_id),
                          arg("user", &UserHostArgs::user), arg("host", &UserHostArgs::host)};
    }
};

// One argument shape for the commands that take a connection id and a "params" object. The reader
// is a template parameter because fields() is static and has no instance to take it from; its type
// must return a Result of the same Params, so a mismatched pair fails to compile.
template <typename Params, util::Result<Params> (*Reader)(const Json&)>
struct ParamsArgs {
    std::string connection_id;
    Params params;
    static constexpr auto fields() {
        return std::tuple{arg("connectionId", &ParamsArgs::connection_id),
                          record_arg("params", &ParamsArgs::params, Reader)};
    }
};

using CreateArgs = ParamsArgs<users::CreateMysqlUserParams, read_create_params>;
using SaveArgs = ParamsArgs<users::SaveMysqlUserParams, read_save_params>;
using SetArgs = ParamsArgs<users::SetDatabasePrivilegesParams, read_set_params>;

util::Result<std::string> list_mysql_users(const MaybeDatabaseArgs& args) {
    std::optional<std::string_view> database;
    // The view points into args, which outlives the call, so no copy is made. An absent database
    // stays an empty optional, while an empty string is passed on as a given name.
    if (args.database) database = *args.database;
    TRY_ASSIGN(std::vector<users::MysqlUserRow> rows,
               users::list_mysql_users(args.connection_id, database));
    // No accounts gives an empty array.
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(user_row_json(row));
    return json_text(out);
}

util::Result<std::string> get_mysql_user_profile(const UserHostArgs& args) {
    TRY_ASSIGN(users::MysqlUserProfile profile,
               users::get_mysql_user_profile(args.connection_id, args.user, args.host));
    return json_text(profile_json(profile));
}

util::Result<std::string> get_mysql_user_grants(const UserHostArgs& args) {
    TRY_ASSIGN(std::vector<std::string> lines,
               users::get_mysql_user_grants(args.connection_id, args.user, args.host));
    // The lines become a JSON array of strings, one element per line, in the order received.
    return json_text(Json(lines));
}

util::Result<std::string> list_database_user_privileges(const DatabaseArgs& args) {
    TRY_ASSIGN(std::vector<users::DatabaseGrant> grants,
               users::list_database_user_privileges(args.connection_id, args.database));
    // Answers from the side of one database, across accounts, where the profile command answers
    // for one account across databases.
    Json out = Json::array();
    for (const auto& grant : grants) out.push_back(database_grant_json(grant));
    return json_text(out);
}

util::Result<std::string> create_mysql_user(const CreateArgs& args) {
    // The account is described inside params, so only the connection id travels separately.
    return done(users::create_mysql_user(args.connection_id, args.params));
}

util::Result<std::string> save_mysql_user(const SaveArgs& args) {
    return done(users::save_mysql_user(args.connection_id, args.params));
}

util::Result<std::string> drop_mysql_user(const UserHostArgs& args) {
    // User and host are both strings; swapped, they would compile and name another account.
    return done(users::drop_mysql_user(args.connection_id, args.user, args.host));
}

util::Result<std::string> set_database_privileges(const SetArgs& args) {
    return done(users::set_database_privileges(args.connection_id, args.params));
}

}  // namespace

std::span<const Binding> users_handlers() {
    // Static because the returned span refers to this array and does not own it. The quoted names
    // are what callers use, so renaming a handler function is harmless while changing its string
    // is not.
    static const Binding kUsersHandlers[] = {
        bind_command("list_mysql_users", list_mysql_users),
        bind_command("get_mysql_user_profile", get_mysql_user_profile),
        bind_command("get_mysql_user_grants", get_mysql_user_grants),
        bind_command("create_mysql_user", create_mysql_user),
        bind_command("save_mysql_user", save_mysql_user),
        bind_command("drop_mysql_user", drop_mysql_user),
        bind_command("list_database_user_privileges", list_database_user_privileges),
        bind_command("set_database_privileges", set_database_privileges),
    };
    return kUsersHandlers;
}

}  // namespace commands
