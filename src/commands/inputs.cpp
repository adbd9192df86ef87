/*
 * Turns the JSON arguments of the connection and account commands into typed records, and writes a
 * connection back as JSON. Each reader fills a local record by handing util::read_record the
 * record's name, the JSON value and a list of fields bound to its members. A failure returns early
 * through TRY_STATUS, so a half-filled record never reaches the caller. The create and save
 * readers pass the grant, limits and SSL readers along for their nested values. The functions
 * share no state and need no order of calls.
 */
#include "commands/inputs.h"

#include <vector>

#include "util/record.h"

namespace commands {

using util::Json;

// The fields are listed in the order the struct declares them. read_record also takes an array
// form, which carries no keys, so moving or inserting an entry changes what such an array means.
// Values are taken as given: an empty host or an unfamiliar db_type is not looked for here.
util::Result<ConnectionInput> connection_input_from_json(const util::Json& value) {
    ConnectionInput in;
    TRY_STATUS(util::read_record("ConnectionInput", value,
                                 {
                                     util::optional_field("id", in.id),
                                     util::required_field("name", in.name),
                                     util::required_field("host", in.host),
                                     util::required_field("port", in.port),
                                     util::required_field("user", in.user),
                                     util::required_field("password", in.password),
                                     util::optional_field("database", in.database),
                                     util::optional_field("db_type", in.db_type),
                                     util::optional_field("mysql_client_lib", in.mysql_client_lib),
                                     util::optional_field("pg_ssl_mode", in.pg_ssl_mode),
                                     util::optional_field("color", in.color),
                                     util::optional_field("favorite", in.favorite),
                                 }));
    return in;
}

// Uses the same keys as connection_input_from_json. A field added to one belongs in the other too,
// or a connection sent out for editing would come back without it.
util::Json connection_input_json(const ConnectionInput& in) {
    util::Json object = util::Json::object();
    object["id"] = util::json_or_null(in.id);
    object["name"] = in.name;
    object["host"] = in.host;
    object["port"] = in.port;
    object["user"] = in.user;
    object["password"] = in.password;
    object["database"] = util::json_or_null(in.database);
    object["db_type"] = util::json_or_null(in.db_type);
    object["mysql_client_lib"] = util::json_or_null(in.mysql_client_lib);
    object["pg_ssl_mode"] = util::json_or_null(in.pg_ssl_mode);
    object["color"] = util::json_or_null(in.color);
    // Can be true, false or null; null tells that favorite was not set, which writing false would
    // hide.
    object["favorite"] = util::json_or_null(in.favorite);
    return object;
}

// Also serves as the element reader for database_grants in the create and save records. A grant
// that gives just database and privileges ends up with grant_option false.
util::Result<users::DatabaseGrantInput> read_database_grant_input(const Json& value) {
    users::DatabaseGrantInput in;
    TRY_STATUS(util::read_record("DatabaseGrantInput", value,
                                 {
                                     util::required_field("database", in.database),
                                     util::required_field("privileges", in.privileges),
                                     util::defaulted_field("grant_option", in.grant_option, false),
                                 }));
    return in;
}

// Each limit falls back to std::nullopt rather than 0, so one left out stays distinct from one
// given as 0. An empty object is therefore accepted and gives four unset limits.
util::Result<users::ResourceLimitsInput> read_resource_limits_input(const Json& value) {
    users::ResourceLimitsInput in;
    TRY_STATUS(util::read_record(
        "ResourceLimitsInput", value,
        {
            util::defaulted_field("max_questions_per_hour", in.max_questions_per_hour,
                                  std::nullopt),
            util::defaulted_field("max_updates_per_hour", in.max_updates_per_hour, std::nullopt),
            util::defaulted_field("max_connections_per_hour", in.max_connections_per_hour,
                                  std::nullopt),
            util::defaulted_field("max_user_connections", in.max_user_connections, std::nullopt),
        }));
    return in;
}

// require_type falls back to the text "NONE", while issuer, subject and cipher fall back to unset.
// Whether those three fit the require_type is not checked here.
util::Result<users::SslOptionsInput> read_ssl_options_input(const Json& value) {
    users::SslOptionsInput in;
    TRY_STATUS(util::read_record(
        "SslOptionsInput", value,
        {
            util::defaulted_field("require_type", in.require_type, std::string("NONE")),
            util::defaulted_field("issuer", in.issuer, std::nullopt),
            util::defaulted_field("subject", in.subject, std::nullopt),
            util::defaulted_field("cipher", in.cipher, std::nullopt),
        }));
    return in;
}

// Given only user, host and password, the record has empty lists, both grant flags false, and the
// other fields unset. A resource_limits left out stays unset, whereas an empty object goes through
// its reader and gives a present record whose limits are unset; the two cases differ for the
// caller. password_confirm is read but not compared with password at this stage.
util::Result<users::CreateMysqlUserParams> read_create_params(const Json& value) {
    users::CreateMysqlUserParams in;
    TRY_STATUS(util::read_record(
        "CreateMysqlUserParams", value,
        {
            util::required_field("user", in.user),
            util::required_field("host", in.host),
            util::required_field("password", in.password),
            util::defaulted_field("password_confirm", in.password_confirm, std::nullopt),
            util::defaulted_field("database", in.database, std::nullopt),
            util::defaulted_field("privileges", in.privileges, std::vector<std::string>{}),
            util::defaulted_field("grant_option", in.grant_option, false),
            util::defaulted_field("global_privileges", in.global_privileges,
                                  std::vector<std::string>{}),
            util::defaulted_field("global_grant_option", in.global_grant_option, false),
            util::defaulted_field("database_grants", in.database_grants,
                                  std::vector<users::DatabaseGrantInput>{},
                                  util::list_of(read_database_grant_input)),
            util::defaulted_field("resource_limits", in.resource_limits, std::nullopt,
                                  read_resource_limits_input),
            util::defaulted_field("ssl_options", in.ssl_options, std::nullopt,
                                  read_ssl_options_input),
        }));
    return in;
}

// Unlike in read_create_params, password may be left out and then stays unset, so the caller can
// tell "no password given" from an empty one. The single database, privileges and grant_option
// fields have no counterpart here: database privileges come through database_grants alone.
util::Result<users::SaveMysqlUserParams> read_save_params(const Json& value) {
    users::SaveMysqlUserParams in;
    TRY_STATUS(util::read_record(
        "SaveMysqlUserParams", value,
        {
            util::required_field("user", in.user),
            util::required_field("host", in.host),
            util::defaulted_field("password", in.password, std::nullopt),
            util::defaulted_field("password_confirm", in.password_confirm, std::nullopt),
            util::defaulted_field("global_privileges", in.global_privileges,
                                  std::vector<std::string>{}),
            util::defaulted_field("global_grant_option", in.global_grant_option, false),
            util::defaulted_field("database_grants", in.database_grants,
                                  std::vector<users::DatabaseGrantInput>{},
                                  util::list_of(read_database_grant_input)),
            util::defaulted_field("resource_limits", in.resource_limits, std::nullopt,
                                  read_resource_limits_input),
            util::defaulted_field("ssl_options", in.ssl_options, std::nullopt,
                                  read_ssl_options_input),
        }));
    return in;
}

// Nothing has a fallback here. grant_option in particular must be given, although
// read_database_grant_input takes a missing one as false.
util::Result<users::SetDatabasePrivilegesParams> read_set_params(const Json& value) {
    users::SetDatabasePrivilegesParams in;
    TRY_STATUS(util::read_record("SetDatabasePrivilegesParams", value,
                                 {
                                     util::required_field("user", in.user),
                                     util::required_field("host", in.host),
                                     util::required_field("database", in.database),
                                     util::required_field("privileges", in.privileges),
                                     util::required_field("grant_option", in.grant_option),
                                 }));
    return in;
}

}  // namespace commands
