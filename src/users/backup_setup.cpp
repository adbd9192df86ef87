// The backup-account wizard: a temporary connection of the administrator's,
// the databases it may pick, the account it creates, and the suggested
// credentials.
#include <fmt/format.h>

#include <algorithm>

#include "db/db.h"
#include "db/registry.h"
#include "platform/crypto.h"
#include "users/users.h"
#include "util/text.h"

namespace users {
namespace {

constexpr std::string_view kBackupPrivileges = "SELECT, SHOW VIEW, TRIGGER, LOCK TABLES, EVENT";
// The letter l is left out, which leaves 25 letters and 10 digits, 35 characters in all.
constexpr std::string_view kNameAlphabet = "abcdefghijkmnopqrstuvwxyz0123456789";
constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSymbols = "!@#$%&*+-=?";
// The four classes above joined in order: 25 + 24 + 8 + 11 = 68 characters.
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%&*+-=?";
// suggest_backup_credentials_from reduces bytes modulo a literal 68, so a changed alphabet has to
// stop the build here until that number follows it.
static_assert(kNameAlphabet.size() == 35 && kPasswordAlphabet.size() == 68);

util::Status open_setup_connection(std::string_view host, std::uint16_t port,
                                   std::string_view admin_user, std::string_view admin_password) {
    // Both wizard steps use the same fixed connection id, so whatever an earlier attempt left
    // under it is removed before opening with the credentials just given.
    db::remove_connection(db::kSetupConnectionId);
    db::ConnectionSettings settings;
    settings.engine = db::Engine::MySql;
    settings.host = std::string(host);
    settings.port = port;
    settings.user = std::string(admin_user);
    settings.password = std::string(admin_password);
    settings.mysql_client_lib = db::normalize_mysql_client_lib(std::nullopt);
    return db::open_connection(db::kSetupConnectionId, settings);
}

// Counts characters rather than bytes, so the minimum length treats accented letters fairly:
// "contraseña" is 11 bytes but counts as 10.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
        const std::size_t before = offset;
        // A malformed sequence that did not move the offset is stepped over by one byte and
        // counted as one character; without this the loop would not end.
        if (!util::utf8_next(text, offset) && offset == before) ++offset;
    }
    return count;
}

}  // namespace

// The comparison is exact and in lower case, so a schema spelled in another case stays in the
// list.
std::vector<std::string> hide_system_schemas(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) {
        return name == "information_schema" || name == "mysql" || name == "performance_schema" ||
               name == "sys";
    });
    return names;
}

util::Result<std::vector<std::string>> connect_setup_server(const ServerAdminInput& input) {
    TRY_STATUS(
        open_setup_connection(input.host, input.port, input.admin_user, input.admin_password));
    TRY_ASSIGN(std::vector<std::string> names, db::list_database_names(db::kSetupConnectionId));
    // The names are already copied out, so the connection is dropped before filtering;
    // create_backup_account opens its own from the same input.
    db::remove_connection(db::kSetupConnectionId);
    names = hide_system_schemas(std::move(names));
    if (names.empty()) {
        return util::fail(
            "Conexión correcta, pero no hay bases de datos visibles (aparte de las del sistema).");
    }
    return names;
}

// Checks the form before touching the server, so a blank field or a short password costs no
// connection. The database and user names are used trimmed, while the password is taken exactly as
// typed, spaces included.
util::Result<CreatedBackupAccount> create_backup_account(const CreateBackupUserInput& input) {
    const std::string_view database = util::trim_unicode(input.database);
    if (database.empty()) return util::fail("Selecciona la base de datos a respaldar.");
    const std::string_view user = util::trim_unicode(input.backup_user);
    if (user.empty()) return util::fail("El nombre del usuario de backup es obligatorio.");
    if (code_points(input.backup_password) < 8) {
        return util::fail("La contraseña de backup debe tener al menos 8 caracteres.");
    }
    TRY_STATUS(
        open_setup_connection(input.host, input.port, input.admin_user, input.admin_password));
    // A missing or blank host becomes "%", which matches any host; any other text is used as
    // given, without trimming.
    const std::string host = input.backup_host && !util::is_blank(*input.backup_host)
                                 ? *input.backup_host
                                 : std::string("%");
    if (!db::get_mysql_handle(db::kSetupConnectionId)) {
        return util::fail("Conexión al servidor no disponible");
    }
    // The job quotes the plain name itself, wildcards escaped, so that the
    // grant covers this database alone.
    TRY_ASSIGN(const bool created,
               mysql_create_backup_user(db::kSetupConnectionId, mysql_account_literal(user, host),
                                        escape_single_quotes(input.backup_password),
                                        kBackupPrivileges, database));
    db::remove_connection(db::kSetupConnectionId);
    // The password goes back as typed; the escaped form was for the SQL text alone.
    return CreatedBackupAccount{{std::string(user), input.backup_password, host}, created};
}

// Has no randomness of its own: the same 64 bytes give the same credentials. The first block picks
// the name, the second one character of each class, the third the other 16 password characters,
// and the fourth the shuffle.
BackupCredentials suggest_backup_credentials_from(
    const std::array<std::array<std::uint8_t, 16>, 4>& uuids) {
    std::string name = "tessarond_";
    // Each byte is reduced to an index into the alphabet: 64 % 35 = 29, which is the digit 4,
    // since indexes 25 to 34 hold the digits.
    for (std::size_t i = 0; i < 10; ++i) name += kNameAlphabet[uuids[0][i] % kNameAlphabet.size()];

    std::string password;
    // One lower-case letter, one upper-case letter, one digit and one symbol come first, so the 20
    // characters hold every class whatever the other 16 turn out to be.
    password += kLower[uuids[1][0] % kLower.size()];
    password += kUpper[uuids[1][1] % kUpper.size()];
    password += kDigits[uuids[1][2] % kDigits.size()];
    password += kSymbols[uuids[1][3] % kSymbols.size()];
    for (const std::uint8_t byte : uuids[2]) password += kPasswordAlphabet[byte % 68];
    // A Fisher-Yates shuffle from the last position down, so the four class characters do not stay
    // in front. It only swaps, so no class is lost. The 16 bytes serve 19 steps by wrapping: j =
    // 19 reads byte 3, and so does j = 3, with another modulus.
    for (std::size_t j = 19; j >= 1; --j) {
        std::swap(password[j], password[uuids[3][j % 16] % (j + 1)]);
    }
    return BackupCredentials{std::move(name), std::move(password), "%"};
}

util::Result<BackupCredentials> suggest_backup_credentials() {
    std::array<std::array<std::uint8_t, 16>, 4> uuids{};
    for (auto& uuid : uuids) {
        if (!platform::random_bytes(uuid)) {
            return util::fail("No se pudieron generar credenciales aleatorias");
        }
        // Sets the version and variant bits of a random (version 4) UUID: byte 6 ends up in 0x40
        // to 0x4F and byte 8 in 0x80 to 0xBF.
        uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
        uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    }
    return suggest_backup_credentials_from(uuids);
}

}  // namespace users
