// The saved-connection commands: list, save, delete, reveal and test.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/inputs.h"
#include "db/db.h"
#include "platform/crypto.h"
#include "platform/events.h"
#include "storage/storage.h"

namespace commands {
namespace {

// save_connection and test_connection take the form as `input`.
struct InputArgs {
    ConnectionInput input;
    // The whole form is one Record argument, so the catalogue sees the single key `input`, and
    // faults inside the form are reported by connection_input_from_json.
    static constexpr auto fields() {
        return std::tuple{record_arg("input", &InputArgs::input, connection_input_from_json)};
    }
};

// An absent mode is passed on as nullopt, which leaves the choice of a default to the db layer.
// The view points into `mode` and is needed only during the call.
std::string normalized_ssl_mode(const std::optional<std::string>& mode) {
    return db::normalize_pg_ssl_mode(mode ? std::optional<std::string_view>(*mode) : std::nullopt);
}

// An absent type counts as "mysql". Saving and testing both come through here, so a form is tested
// with the same type it would be saved with.
std::string normalized_db_type(const std::optional<std::string>& db_type) {
    return db::normalize_db_type(db_type ? std::string_view(*db_type) : std::string_view("mysql"));
}

// A failed generator becomes an error here, so no connection is saved under an empty id.
util::Result<std::string> new_connection_id() {
    std::optional<std::string> id = platform::random_uuid_v4();
    if (!id) return util::fail("No se pudo generar un id de conexión");
    return std::move(*id);
}

// Whole Unix seconds; 0 when the clock reads earlier than 1970.
std::uint64_t unix_seconds_now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // The sign is checked before the cast, because -1 would become 18446744073709551615.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Save and delete call this only after storage::update_connections has succeeded, so a failed
// change announces nothing.
void emit_connections_changed() { platform::emit_event(platform::kConnectionsChanged); }

util::Result<std::string> list_connections() {
    TRY_ASSIGN(std::vector<storage::StoredConnection> list, storage::load_connections());
    util::Json views = util::Json::array();
    for (const storage::StoredConnection& c : list) {
        util::Json view = storage::stored_connection_json(c);
        // The list leaves out even the encrypted password; get_connection_credentials is the
        // command that reveals it.
        view.erase("password_enc");
        // Not taken from the stored record: the registry is asked again for each connection on
        // every call.
        view["is_connected"] = db::has_connection(c.id);
        views.push_back(std::move(view));
    }
    return json_text(views);
}

// Serves both creation and editing. A given id replaces the stored record with that id, or adds
// one if there is none; without an id a new one is generated. The answer is the id, so the caller
// learns a generated one.
util::Result<std::string> save_connection(const InputArgs& args) {
    const ConnectionInput& input = args.input;
    std::string id;
    if (input.id) {
        id = *input.id;
    } else {
        TRY_ASSIGN(id, new_connection_id());
    }
    // The registry's temporary entries live under these ids; a saved
    // connection under one of them would be closed by the next test or wizard.
    if (id == db::kTestConnectionId || id == db::kSetupConnectionId) {
        return util::fail(fmt::format("Id de conexión reservado: {}", id));
    }

    storage::StoredConnection record;
    record.id = id;
    record.name = input.name;
    record.host = input.host;
    record.port = input.port;
    record.user = input.user;
    record.database = input.database;
    record.db_type = normalized_db_type(input.db_type);
    record.mysql_client_lib = db::normalize_mysql_client_lib(input.mysql_client_lib);
    record.pg_ssl_mode = normalized_ssl_mode(input.pg_ssl_mode);
    record.color = input.color;
    record.favorite = input.favorite.value_or(false);

    // The old password is looked up and the record replaced within one callback on the same list.
    // A failed encryption returns before the list is touched.
    TRY_STATUS(storage::update_connections(
        [&](std::vector<storage::StoredConnection>& list) -> util::Status {
            if (!input.password.empty()) {
                TRY_ASSIGN(record.password_enc,
                           storage::encrypt_local(input.password, "la contraseña"));
            } else {
                // An empty password on an edit keeps the stored one: the form
                // never shows it.
                auto kept = std::find_if(list.begin(), list.end(),
                                         [&](const auto& c) { return c.id == id; });
                if (kept != list.end()) {
                    // Copied in its encrypted form, with no need to decrypt it.
                    record.password_enc = kept->password_enc;
                } else {
                    // A new connection without a password still stores an encrypted empty text, so
                    // get_connection_credentials can decrypt it like the others.
                    TRY_ASSIGN(record.password_enc, storage::encrypt_local("", "la contraseña"));
                }
            }
            record.created_at = std::to_string(unix_seconds_now());
            // Has to follow the password lookup above, which needs the old entry. Since the record
            // is then appended, an edited connection moves to the end of the list.
            storage::remove_stored_connection(list, id);
            list.push_back(record);
            return {};
        }));
    emit_connections_changed();
    return json_text(util::Json(id));
}

util::Result<std::string> delete_connection(const IdArgs& args) {
    const std::string& id = args.id;
    TRY_STATUS(storage::update_connections(
        [&](std::vector<storage::StoredConnection>& list) -> util::Status {
            storage::remove_stored_connection(list, id);
            // Closed before the file changes: the list is changed in memory,
            // then the registry, then the file.
            db::remove_connection(id);
            return {};
        }));
    emit_connections_changed();
    return null_json();
}

// Answers with the password in plain text, so the result must not be logged. The form has the same
// type that save_connection reads, id included, and sending it back edits this connection.
util::Result<std::string> get_connection_credentials(const IdArgs& args) {
    TRY_ASSIGN(std::optional<storage::StoredConnection> found, storage::find_connection(args.id));
    if (!found) return util::fail("Conexión no encontrada");
    // If decryption fails the whole command fails; the form is not returned with an empty
    // password.
    TRY_ASSIGN(std::string password, storage::decrypt_local(found->password_enc));
    ConnectionInput form;
    form.id = found->id;
    form.name = found->name;
    form.host = found->host;
    form.port = found->port;
    form.user = found->user;
    form.password = std::move(password);
    form.database = found->database;
    form.db_type = found->db_type;
    form.mysql_client_lib = found->mysql_client_lib;
    form.pg_ssl_mode = found->pg_ssl_mode;
    form.color = found->color;
    form.favorite = found->favorite;
    return json_text(connection_input_json(form));
}

// Uses the form exactly as sent and stores nothing. Unlike save_connection, it does not look up a
// stored password when the field is empty, and it ignores the id.
util::Result<std::string> test_connection(const InputArgs& args) {
    const ConnectionInput& input = args.input;
    db::ConnectionSettings settings;
    settings.engine = db::engine_of(normalized_db_type(input.db_type));
    settings.host = input.host;
    settings.port = input.port;
    settings.user = input.user;
    settings.password = input.password;
    settings.database = input.database.value_or("");
    settings.mysql_client_lib = db::normalize_mysql_client_lib(input.mysql_client_lib);
    settings.pg_ssl_mode = normalized_ssl_mode(input.pg_ssl_mode);
    TRY_STATUS(db::test_connection(settings));
    // The answer is JSON, so the text includes the quotes: "OK" as a string.
    return json_text(util::Json("OK"));
}

}  // namespace

std::span<const Binding> connection_handlers() {
    // Static, so the table is built on the first call and the returned span stays valid
    // afterwards.
    static const Binding kConnectionHandlers[] = {
        bind_command("list_connections", list_connections),
        bind_command("save_connection", save_connection),
        bind_command("delete_connection", delete_connection),
        bind_command("get_connection_credentials", get_connection_credentials),
        bind_command("test_connection", test_connection),
    };
    return kConnectionHandlers;
}

}  // namespace commands
