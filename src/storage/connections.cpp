// The saved-connections file: reading, migrating legacy passwords, writing.

#include <fmt/format.h>

#include <cstdio>

#include "platform/file.h"
#include "storage/files.h"
#include "storage/storage.h"
#include "util/record.h"

namespace storage {
namespace {

// What reading the file found: the list, no file at all, or a file that
// exists but cannot be used (which must survive).
struct FileRead {
    // Stays empty for a missing file, for a file holding [] and for an unreadable one, so
    // emptiness alone does not tell these apart.
    std::vector<StoredConnection> list;
    // The writers go by this flag: only when it is true do they move the file aside before
    // replacing it.
    bool unreadable = false;
    std::string detail;  // why, when unreadable
};

// All or nothing: the first element that read_stored_connection rejects ends the parse with its
// error. One bad record thus makes the whole file unreadable, instead of being dropped quietly and
// lost at the next save.
util::Result<std::vector<StoredConnection>> parse_connections(std::string_view text) {
    TRY_ASSIGN(util::Json value, util::parse_json(text));
    if (!value.is_array()) return std::unexpected(util::invalid_type(value, "a sequence"));
    std::vector<StoredConnection> list;
    list.reserve(value.size());
    for (const util::Json& element : value) {
        TRY_ASSIGN(StoredConnection connection, read_stored_connection(element));
        list.push_back(std::move(connection));
    }
    return list;
}

FileRead read_connections_file() {
    FileRead read;
    auto text = files::read_text_file(connections_file_path());
    if (!text) {
        read.unreadable = true;
        read.detail = text.error().message();
        return read;
    }
    if (!text->has_value()) return read;
    auto list = parse_connections(**text);
    if (!list) {
        read.unreadable = true;
        read.detail = list.error().message();
        return read;
    }
    read.list = std::move(*list);
    return read;
}

util::Error unreadable_error(const FileRead& read) {
    return util::Error(
        fmt::format("No se pudo leer {}: {}", connections_file_path().string(), read.detail));
}

// Looks at the prefix only, so a value that cannot be decrypted keeps counting as legacy. A list
// holding one goes through the locked path of load_connections on each load, but is written only
// if another password changes.
bool needs_migration(const StoredConnection& connection) {
    return !is_current_secret_form(connection.password_enc);
}

// Rewrites every legacy password that decrypts in the current form; a value
// that fails either step stays as it is. True when anything changed.
bool migrate_passwords(std::vector<StoredConnection>& list) {
    bool changed = false;
    for (StoredConnection& connection : list) {
        if (!needs_migration(connection)) continue;
        auto plain = decrypt_local(connection.password_enc);
        if (!plain) continue;
        auto encrypted = encrypt_local(*plain, "la contraseña");
        if (!encrypted) continue;
        connection.password_enc = std::move(*encrypted);
        changed = true;
    }
    return changed;
}

std::string connections_text(const std::vector<StoredConnection>& list) {
    util::Json array = util::Json::array();
    for (const StoredConnection& connection : list)
        array.push_back(stored_connection_json(connection));
    return util::json_pretty(array);
}

// The caller must already hold the FolderLock. Taking it here would open the lock file a second
// time and contend with the caller's own lock.
util::Status write_connections_unlocked(const std::vector<StoredConnection>& list) {
    TRY_STATUS(files::ensure_data_folder());
    return files::write_file_atomic(connections_file_path(), connections_text(list));
}

// Keeps an unreadable file under a name of its own before anything is
// written in its place.
util::Status move_unreadable_aside(const FileRead& read) {
    const std::filesystem::path path = connections_file_path();
    std::string aside = fmt::format("{}.unreadable-{}", path.string(), files::unix_now());
    std::error_code ec;
    // A rename replaces an existing file, so a free name is looked for first: at second 1700000000
    // it tries "connections.json.unreadable-1700000000", then the same with "-1" added.
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (int attempt = 1; std::filesystem::exists(std::filesystem::symlink_status(aside, ec));
         ++attempt) {
        aside = fmt::format("{}.unreadable-{}-{}", path.string(), files::unix_now(), attempt);
    }
    // When this fails the callers return before writing, which leaves the unreadable file in its
    // place.
    if (auto moved = platform::rename_entry(path, aside); !moved) {
        if (moved.error().not_found()) return {};  // it is gone already: nothing to keep
        return util::fail(
            fmt::format("No se pudo conservar {}: {}", path.string(), moved.error().text()));
    }
    std::fprintf(stderr, "[tessarond-sql] %s no se pudo leer (%s); se conserva como %s\n",
                 path.c_str(), read.detail.c_str(), aside.c_str());
    std::fflush(stderr);
    return {};
}

}  // namespace

// The keys must match those stored_connection_json writes. The defaulted fields let a record
// without them load, for example as "mysql" when it has no db_type; a required field that is
// missing fails the record, and with it the whole list.
util::Result<StoredConnection> read_stored_connection(const util::Json& value) {
    StoredConnection c;
    TRY_STATUS(util::read_record(
        "StoredConnection", value,
        {
            util::required_field("id", c.id),
            util::required_field("name", c.name),
            util::required_field("host", c.host),
            util::required_field("port", c.port),
            util::required_field("user", c.user),
            util::required_field("password_enc", c.password_enc),
            util::optional_field("database", c.database),
            util::defaulted_field("db_type", c.db_type, "mysql"),
            util::defaulted_field("mysql_client_lib", c.mysql_client_lib, "libmariadb"),
            util::defaulted_field("pg_ssl_mode", c.pg_ssl_mode, "prefer"),
            util::optional_field("color", c.color),
            util::required_field("favorite", c.favorite),
            util::required_field("created_at", c.created_at),
        }));
    return c;
}

util::Json stored_connection_json(const StoredConnection& c) {
    util::Json object = util::Json::object();
    object["id"] = c.id;
    object["name"] = c.name;
    object["host"] = c.host;
    object["port"] = c.port;
    object["user"] = c.user;
    object["password_enc"] = c.password_enc;
    // An absent value is written as an explicit null, so the key is present in each record; color
    // below does the same.
    object["database"] = c.database ? util::Json(*c.database) : util::Json(nullptr);
    object["db_type"] = c.db_type;
    object["mysql_client_lib"] = c.mysql_client_lib;
    object["pg_ssl_mode"] = c.pg_ssl_mode;
    object["color"] = c.color ? util::Json(*c.color) : util::Json(nullptr);
    object["favorite"] = c.favorite;
    object["created_at"] = c.created_at;
    return object;
}

util::Status ensure_connections_file() {
    TRY_STATUS(files::ensure_data_folder());
    const std::filesystem::path path = connections_file_path();
    std::error_code ec;
    // The link itself is tested, not its target, so even a dangling symbolic link counts as an
    // existing file and is left alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
    bool existed = false;
    auto created = files::create_file_exclusive(path, "[]", &existed);
    // Another program may create the file between the test above and this call. That sets existed
    // and counts as success, since a file is then in place.
    if (!created && !existed) return created;
    return {};
}

util::Result<std::vector<StoredConnection>> load_connections() {
    // This first read takes no lock: when no password is legacy, the list is returned without
    // touching the lock file.
    FileRead read = read_connections_file();
    if (read.unreadable) return std::unexpected(unreadable_error(read));
    bool any_legacy = false;
    for (const StoredConnection& connection : read.list)
        any_legacy = any_legacy || needs_migration(connection);
    // A member of a local variable is not moved implicitly on return; without std::move the whole
    // list would be copied.
    if (!any_legacy) return std::move(read.list);

    // Migrate under the lock and from a fresh read, so that a change another
    // command made in between is not written over.
    auto lock = files::FolderLock::acquire();
    if (!lock) {
        // Without the lock the file must not be written, so the passwords are converted in this
        // copy only and a later load tries again.
        migrate_passwords(read.list);
        return std::move(read.list);
    }
    read = read_connections_file();
    if (read.unreadable) return std::unexpected(unreadable_error(read));
    if (migrate_passwords(read.list)) {
        // The list is good in memory even when it cannot be written back.
        (void)write_connections_unlocked(read.list);
    }
    return std::move(read.list);
}

// Goes through load_connections, so a lookup can also migrate and rewrite the file. If several
// records share the id, the first one is returned.
util::Result<std::optional<StoredConnection>> find_connection(std::string_view id) {
    TRY_ASSIGN(std::vector<StoredConnection> saved, load_connections());
    for (StoredConnection& record : saved) {
        if (record.id == id) return std::move(record);
    }
    return std::nullopt;
}

util::Status save_connections(const std::vector<StoredConnection>& connections) {
    TRY_ASSIGN(files::FolderLock lock, files::FolderLock::acquire());
    // Read only to learn whether the present file is unreadable. Its list is not merged, so a
    // record missing from the argument is gone from the file afterwards; update_connections is the
    // way to edit what is there.
    FileRead read = read_connections_file();
    if (read.unreadable) TRY_STATUS(move_unreadable_aside(read));
    return write_connections_unlocked(connections);
}

// The lock is held while change runs, so change must not call functions that take it, such as
// save_connections or load_connections, which locks when it finds a legacy password.
util::Status update_connections(
    const std::function<util::Status(std::vector<StoredConnection>&)>& change) {
    TRY_ASSIGN(files::FolderLock lock, files::FolderLock::acquire());
    FileRead read = read_connections_file();
    bool migrated = !read.unreadable && migrate_passwords(read.list);
    // The callback edits a copy, which keeps read.list free of its edits for the failure path
    // below.
    std::vector<StoredConnection> list = read.list;
    if (auto changed = change(list); !changed) {
        // The edits of a failed change are dropped, but passwords already converted are still
        // saved, and a failure of that write does not hide the callback's error.
        if (migrated) (void)write_connections_unlocked(read.list);
        return changed;
    }
    // Done only after change has succeeded, so a refused change leaves the unreadable file under
    // its own name.
    if (read.unreadable) TRY_STATUS(move_unreadable_aside(read));
    return write_connections_unlocked(list);
}

// The id must not be a view into a record of this same list: erasing moves later records over
// earlier ones while the comparisons still go on.
void remove_stored_connection(std::vector<StoredConnection>& connections, std::string_view id) {
    std::erase_if(connections,
                  [id](const StoredConnection& connection) { return connection.id == id; });
}

}  // namespace storage
