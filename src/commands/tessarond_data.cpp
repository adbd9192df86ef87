// The backup service's account data: imports, the databases, backups and
// quota, registrations, emergency backups and reports, downloads and the
// opening of their folder, the activity log, and the backup-account wizard.

#include "cloud/cloud.h"
#include "commands/command.h"
#include "users/users.h"
#include "util/record.h"

namespace commands {
namespace {

// Argument structs here carry one call's input from JSON to a handler: fields() pairs the name
// used by the caller, in camelCase, with the member that receives it. A handler passes those
// members to cloud:: or users::, returns early with the error if that call fails, and otherwise
// turns the result into JSON text. The handlers keep no state between calls, and they are reached
// through the table at the end, so a new command needs a handler and an entry there.
struct LoginImportArgs {
    std::string email;
    std::string password;
    static constexpr auto fields() {
        return std::tuple{arg("email", &LoginImportArgs::email),
                          arg("password", &LoginImportArgs::password)};
    }
};

// The token stays optional all the way down: an absent one reaches cloud:: as an empty optional,
// and no handler here puts a default in its place or rejects the call for it.
struct OptTokenArgs {
    std::optional<std::string> token;
    static constexpr auto fields() { return std::tuple{arg("token", &OptTokenArgs::token)}; }
};

struct ImportDatabaseArgs {
    std::optional<std::string> token;
    std::string database_id;
    static constexpr auto fields() {
        return std::tuple{arg("token", &ImportDatabaseArgs::token),
                          arg("databaseId", &ImportDatabaseArgs::database_id)};
    }
};

struct SaveDatabaseArgs {
    std::optional<std::string> token;
    // The payload is a nested object, so fields() gives record_arg a reader function that turns
    // the whole object into the struct, where plain arg handles single values.
    cloud::SaveDatabasePayload payload;
    static constexpr auto fields() {
        return std::tuple{
            arg("token", &SaveDatabaseArgs::token),
            record_arg("payload", &SaveDatabaseArgs::payload, cloud::read_save_database_payload)};
    }
};

struct TestRemoteArgs {
    std::optional<std::string> token;
    std::string db_type;
    std::string db_host;
    // Sixteen bits hold exactly the valid port range, 0 to 65535. The zero only gives the member a
    // defined value before the arguments are read.
    std::uint16_t db_port = 0;
    std::string db_user;
    std::string db_password;
    std::string db_name;
    static constexpr auto fields() {
        return std::tuple{arg("token", &TestRemoteArgs::token),
                          arg("dbType", &TestRemoteArgs::db_type),
                          arg("dbHost", &TestRemoteArgs::db_host),
                          arg("dbPort", &TestRemoteArgs::db_port),
                          arg("dbUser", &TestRemoteArgs::db_user),
                          arg("dbPassword", &TestRemoteArgs::db_password),
                          arg("dbName", &TestRemoteArgs::db_name)};
    }
};

struct EmergencyArgs {
    std::optional<std::string> token;
    // Unlike the import's databaseId, this one may be left out; the empty optional is then passed
    // on, so cloud::emergency_backup has to tell "no database named" from a given id.
    std::optional<std::string> database_id;
    static constexpr auto fields() {
        return std::tuple{arg("token", &EmergencyArgs::token),
                          arg("databaseId", &EmergencyArgs::database_id)};
    }
};

struct DownloadRequestArgs {
    std::optional<std::string> token;
    std::string backup_id;
    static constexpr auto fields() {
        return std::tuple{arg("token", &DownloadRequestArgs::token),
                          arg("backupId", &DownloadRequestArgs::backup_id)};
    }
};

// Input of the second download step. It repeats the backup id of the first step because nothing is
// remembered here between the two calls.
struct DownloadConfirmArgs {
    std::optional<std::string> token;
    std::string backup_id;
    std::string verification_id;
    std::string code;
    static constexpr auto fields() {
        return std::tuple{arg("token", &DownloadConfirmArgs::token),
                          arg("backupId", &DownloadConfirmArgs::backup_id),
                          arg("verificationId", &DownloadConfirmArgs::verification_id),
                          arg("code", &DownloadConfirmArgs::code)};
    }
};

struct ReportArgs {
    std::optional<std::string> token;
    std::string backup_id;
    std::string reason;
    static constexpr auto fields() {
        return std::tuple{arg("token", &ReportArgs::token), arg("backupId", &ReportArgs::backup_id),
                          arg("reason", &ReportArgs::reason)};
    }
};

struct ActivityArgs {
    std::optional<std::string> token;
    // Neither page nor limit is optional in type, so the zeros are starting values and not a
    // documented default; only typeFilter can be expressed as absent.
    std::uint64_t page = 0;
    std::uint64_t limit = 0;
    std::optional<std::string> type_filter;
    static constexpr auto fields() {
        return std::tuple{arg("token", &ActivityArgs::token), arg("page", &ActivityArgs::page),
                          arg("limit", &ActivityArgs::limit),
                          arg("typeFilter", &ActivityArgs::type_filter)};
    }
};

struct FilePathArgs {
    std::string file_path;
    static constexpr auto fields() { return std::tuple{arg("filePath", &FilePathArgs::file_path)}; }
};

// Reads the nested "input" object. Its keys are snake_case, such as admin_user, while the
// top-level argument names are camelCase; renaming either side breaks callers. The fields are
// bound to the local record by reference and filled in place, and the record is returned only once
// reading has succeeded, so a half-filled one never reaches a handler.
util::Result<users::ServerAdminInput> read_server_admin_input(const util::Json& value) {
    users::ServerAdminInput in;
    TRY_STATUS(util::read_record("ServerAdminInput", value,
                                 {
                                     util::required_field("host", in.host),
                                     util::required_field("port", in.port),
                                     util::required_field("admin_user", in.admin_user),
                                     util::required_field("admin_password", in.admin_password),
                                 }));
    return in;
}

// Works as the reader above, with the account to create added. Only backup_host may be missing;
// the other seven keys are required, and a missing one ends the call before any server is
// contacted.
util::Result<users::CreateBackupUserInput> read_create_backup_user_input(const util::Json& value) {
    users::CreateBackupUserInput in;
    TRY_STATUS(util::read_record("CreateBackupUserInput", value,
                                 {
                                     util::required_field("host", in.host),
                                     util::required_field("port", in.port),
                                     util::required_field("admin_user", in.admin_user),
                                     util::required_field("admin_password", in.admin_password),
                                     util::required_field("database", in.database),
                                     util::required_field("backup_user", in.backup_user),
                                     util::required_field("backup_password", in.backup_password),
                                     util::optional_field("backup_host", in.backup_host),
                                 }));
    return in;
}

struct ConnectServerArgs {
    users::ServerAdminInput input;
    static constexpr auto fields() {
        return std::tuple{record_arg("input", &ConnectServerArgs::input, read_server_admin_input)};
    }
};

struct CreateBackupUserArgs {
    users::CreateBackupUserInput input;
    static constexpr auto fields() {
        return std::tuple{
            record_arg("input", &CreateBackupUserArgs::input, read_create_backup_user_input)};
    }
};

// Shared by the create and suggest handlers so that both answer with the same three keys. The
// create handler adds a fourth to the object it gets back, so a key added here shows up in both
// answers.
util::Json credentials_json(const users::BackupCredentials& credentials) {
    util::Json object = util::Json::object();
    object["backup_user"] = credentials.backup_user;
    object["backup_password"] = credentials.backup_password;
    object["backup_host"] = credentials.backup_host;
    return object;
}

// Answers with a list of candidates, while the import by id below answers with a single one; the
// two use different converters, so the caller sees an array-style result in one case and one
// candidate in the other.
util::Result<std::string> tessarond_login_import(const LoginImportArgs& args) {
    TRY_ASSIGN(auto candidates, cloud::login_import(args.email, args.password));
    return json_text(cloud::import_candidates_json(candidates));
}

util::Result<std::string> tessarond_import_database(const ImportDatabaseArgs& args) {
    TRY_ASSIGN(auto candidate, cloud::import_database(args.token, args.database_id));
    return json_text(cloud::import_candidate_json(candidate));
}

util::Result<std::string> tessarond_load_data(const OptTokenArgs& args) {
    TRY_ASSIGN(util::Json data, cloud::load_data(args.token));
    return json_text(data);
}

util::Result<std::string> tessarond_save_database(const SaveDatabaseArgs& args) {
    TRY_ASSIGN(std::string message, cloud::save_database(args.token, args.payload));
    // Wrapping the message in Json makes the answer a JSON string, quoted and escaped. Returned
    // bare, a text such as Done would not parse as JSON on the caller's side.
    return json_text(util::Json(message));
}

util::Result<std::string> tessarond_test_remote_database(const TestRemoteArgs& args) {
    // The settings go out under the same key names the command receives. The token is left out of
    // them and passed as its own argument, so it does not mix with the description of the
    // database.
    const cloud::Body settings{{"dbHost", args.db_host},         {"dbName", args.db_name},
                               {"dbPassword", args.db_password}, {"dbPort", args.db_port},
                               {"dbType", args.db_type},         {"dbUser", args.db_user}};
    TRY_ASSIGN(std::string message, cloud::test_remote_database(args.token, settings));
    return json_text(util::Json(message));
}

util::Result<std::string> tessarond_emergency_backup(const EmergencyArgs& args) {
    TRY_ASSIGN(std::string message, cloud::emergency_backup(args.token, args.database_id));
    return json_text(util::Json(message));
}

util::Result<std::string> tessarond_report_backup(const ReportArgs& args) {
    // Success carries no data, so the answer is JSON null; a failure leaves here as the error and
    // never looks like a null answer.
    TRY_STATUS(cloud::report_backup(args.token, args.backup_id, args.reason));
    return null_json();
}

// First of two download steps: it yields a challenge and no file. The confirm command then takes a
// verification id and a code along with the same backup id.
util::Result<std::string> tessarond_download_request(const DownloadRequestArgs& args) {
    TRY_ASSIGN(auto challenge, cloud::download_request(args.token, args.backup_id));
    return json_text(cloud::download_challenge_json(challenge));
}

util::Result<std::string> tessarond_download_confirm(const DownloadConfirmArgs& args) {
    // The last three arguments are all strings, so swapping two of them would still compile; keep
    // the order backup id, verification id, code. The result is a path, sent as a JSON string.
    TRY_ASSIGN(std::string path, cloud::download_confirm(args.token, args.backup_id,
                                                         args.verification_id, args.code));
    return json_text(util::Json(path));
}

util::Result<std::string> tessarond_get_activity(const ActivityArgs& args) {
    // The braces fill the query by position. Page and limit have the same type, so exchanging them
    // compiles silently: page 2 with limit 50 would become page 50 with limit 2.
    TRY_ASSIGN(util::Json page,
               cloud::get_activity(args.token, {args.page, args.limit, args.type_filter}));
    return json_text(page);
}

util::Result<std::string> tessarond_open_folder(const FilePathArgs& args) {
    TRY_STATUS(cloud::open_folder(args.file_path));
    return null_json();
}

// Takes administrator credentials and no token, since it works through users:: on a database
// server and not through the cloud account.
util::Result<std::string> tessarond_connect_server(const ConnectServerArgs& args) {
    TRY_ASSIGN(std::vector<std::string> names, users::connect_setup_server(args.input));
    util::Json answer = util::Json::object();
    // The names are put under a key instead of being sent as a bare array, so the answer is an
    // object that can gain further keys without changing shape.
    answer["databases"] = names;
    return json_text(answer);
}

util::Result<std::string> tessarond_create_backup_user(const CreateBackupUserArgs& args) {
    TRY_ASSIGN(users::CreatedBackupAccount account, users::create_backup_account(args.input));
    // The credentials come from the returned account, not from args.input, so the caller gets what
    // users::create_backup_account settled on, including the host when the input had none.
    util::Json answer = credentials_json(account.credentials);
    // Whether the account is new, or an existing one whose password changed.
    answer["created"] = account.created;
    return json_text(answer);
}

// Takes no arguments and answers without the "created" key.
util::Result<std::string> tessarond_suggest_backup_credentials() {
    TRY_ASSIGN(users::BackupCredentials credentials, users::suggest_backup_credentials());
    return json_text(credentials_json(credentials));
}

}  // namespace

std::span<const Binding> tessarond_data_handlers() {
    // The array must be static: the returned span only points at it, and a local array would be
    // gone when the function returns. It is built once, on the first call, and shared by later
    // ones.
    static const Binding kHandlers[] = {
        bind_command("tessarond_login_import", tessarond_login_import),
        bind_command("tessarond_load_data", tessarond_load_data),
        bind_command("tessarond_import_database", tessarond_import_database),
        bind_command("tessarond_save_database", tessarond_save_database),
        bind_command("tessarond_test_remote_database", tessarond_test_remote_database),
        bind_command("tessarond_connect_server", tessarond_connect_server),
        bind_command("tessarond_create_backup_user", tessarond_create_backup_user),
        bind_command("tessarond_suggest_backup_credentials", tessarond_suggest_backup_credentials),
        bind_command("tessarond_emergency_backup", tessarond_emergency_backup),
        bind_command("tessarond_download_request", tessarond_download_request),
        bind_command("tessarond_download_confirm", tessarond_download_confirm),
        bind_command("tessarond_report_backup", tessarond_report_backup),
        bind_command("tessarond_get_activity", tessarond_get_activity),
        bind_command("tessarond_open_folder", tessarond_open_folder),
    };
    return kHandlers;
}

}  // namespace commands
