#pragma once
// The records that commands read from their arguments, with their readers
// (util::read_record: object or array form) and, where a command answers
// one, its writer. Kept apart from the handlers so that the readers can be
// tried on their own.

#include <cstdint>
#include <optional>
#include <string>

#include "users/users.h"
#include "util/json.h"
#include "util/result.h"

namespace commands {

// The connection form as the front end sends it to save or test a
// connection, and receives it to edit one. The password is in clear.
struct ConnectionInput {
    std::optional<std::string> id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::optional<std::string> database;
    std::optional<std::string> db_type;
    std::optional<std::string> mysql_client_lib;
    std::optional<std::string> pg_ssl_mode;
    std::optional<std::string> color;
    std::optional<bool> favorite;
};

util::Result<ConnectionInput> connection_input_from_json(const util::Json& value);
// Every key in field order, null for what is not set.
util::Json connection_input_json(const ConnectionInput& in);

// The account commands' records.
util::Result<users::DatabaseGrantInput> read_database_grant_input(const util::Json& value);
util::Result<users::ResourceLimitsInput> read_resource_limits_input(const util::Json& value);
util::Result<users::SslOptionsInput> read_ssl_options_input(const util::Json& value);
util::Result<users::CreateMysqlUserParams> read_create_params(const util::Json& value);
util::Result<users::SaveMysqlUserParams> read_save_params(const util::Json& value);
util::Result<users::SetDatabasePrivilegesParams> read_set_params(const util::Json& value);

}  // namespace commands
