// Client connections through the loaded library: options, connect, ping,
// sending statements, reading and discarding results, and cell texts.

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "mysql_driver/client_api.h"
#include "util/text.h"

namespace mysql_driver {
namespace fs = std::filesystem;

namespace {

// The option numbers of MariaDB Connector/C that are passed. The first of
// them (0 to 8) number the same options in MySQL's libraries and go to
// every library; the others only go to a library that is Connector/C.
static_assert(MYSQL_SET_CHARSET_NAME == 7);
static_assert(MYSQL_OPT_LOCAL_INFILE == 8);
static_assert(MYSQL_OPT_SSL_VERIFY_SERVER_CERT == 21);
static_assert(MYSQL_PLUGIN_DIR == 22);
static_assert(MYSQL_OPT_SSL_ENFORCE == 38);
static_assert(MYSQL_OPT_CONNECT_TIMEOUT == 0);
static_assert(MYSQL_OPT_READ_TIMEOUT == 11);
static_assert(MYSQL_OPT_WRITE_TIMEOUT == 12);

// The statements of the program quote literals with backslash escapes, so a
// session must not run with NO_BACKSLASH_ESCAPES, whatever the server's
// default sql_mode says.
constexpr std::string_view kBackslashEscapesOn =
    "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', '')";

util::Status check_no_nul(std::string_view text) {
    if (auto pos = text.find('\0'); pos != std::string_view::npos) {
        return util::fail(fmt::format("nul byte found in provided data at position: {}", pos));
    }
    return {};
}

void read_result_rows(const MysqlClientApi& api, MYSQL_RES* result, std::vector<MysqlRow>& rows) {
    const unsigned count = api.num_fields(result);
    const MYSQL_FIELD* fields = api.fetch_fields(result);
    if (count == 0 || fields == nullptr) return;
    auto columns = std::make_shared<std::vector<std::string>>();
    columns->reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        columns->push_back(util::utf8_lossy(fields[i].name != nullptr ? fields[i].name : ""));
    }
    while (MYSQL_ROW row = api.fetch_row(result)) {
        const unsigned long* lengths = api.fetch_lengths(result);
        MysqlRow out;
        out.columns = columns;
        out.cells.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            if (row[i] == nullptr) {
                out.cells.emplace_back(std::nullopt);
            } else {
                out.cells.emplace_back(std::string(row[i], lengths != nullptr ? lengths[i] : 0));
            }
        }
        rows.push_back(std::move(out));
    }
}

}  // namespace

std::optional<fs::path> loader_detail::plugin_dir_for(const fs::path& library) {
    const fs::path folder = library.parent_path();
    for (const char* name : {"plugin", "plugins"}) {
        std::error_code error;
        fs::path candidate = folder / name;
        if (fs::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

MysqlConnectOptions mysql_connect_options(std::string_view host, std::uint16_t port,
                                          std::string_view user, std::string_view password,
                                          std::optional<std::string_view> database,
                                          std::optional<std::string_view> client_lib) {
    MysqlConnectOptions options;
    if (database && !database->empty()) options.database = std::string(*database);
    options.client_lib = normalize_mysql_client_lib(client_lib);
    const std::string_view trimmed = util::trim_unicode(host);
    if (trimmed.empty() || util::to_lower_ascii(trimmed) == "localhost") {
        options.host = "127.0.0.1";
    } else {
        options.host = std::string(trimmed);
    }
    options.user = std::string(user);
    options.password = std::string(password);
    options.port = port;
    return options;
}

util::Result<std::shared_ptr<const MysqlTarget>> connect_mysql(
    std::string_view host, std::uint16_t port, std::string_view user, std::string_view password,
    std::optional<std::string_view> database, std::optional<std::string_view> client_lib) {
    TRY_ASSIGN(MysqlClientApiRef api,
               load_mysql_client_api(normalize_mysql_client_lib(client_lib)));
    auto target = std::make_shared<MysqlTarget>();
    target->options = mysql_connect_options(host, port, user, password, database, client_lib);
    target->api = std::move(api);
    TRY_STATUS(mysql_ping(*target));
    return std::shared_ptr<const MysqlTarget>(std::move(target));
}

MysqlConnection::MysqlConnection(MysqlClientApiRef api, st_mysql* handle)
    : api_(std::move(api)), handle_(handle) {}

MysqlConnection::MysqlConnection(MysqlConnection&& other) noexcept
    : api_(std::move(other.api_)), handle_(std::exchange(other.handle_, nullptr)) {}

MysqlConnection& MysqlConnection::operator=(MysqlConnection&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) api_->close(handle_);
        api_ = std::move(other.api_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

MysqlConnection::~MysqlConnection() {
    if (handle_ != nullptr) api_->close(handle_);
}

unsigned MysqlConnection::error_number() const { return api_->error_number(handle_); }

std::uint64_t MysqlConnection::affected_rows() const { return api_->affected_rows(handle_); }

namespace {

// Seconds that connecting and logging in may take.
constexpr unsigned int kConnectTimeLimitSec = 10;

util::Result<MysqlConnection> open_connection(const MysqlTarget& target,
                                              std::optional<unsigned> time_limit) {
    const MysqlClientApi& api = *target.api;
    MYSQL* handle = api.init(nullptr);
    if (handle == nullptr) return util::fail("mysql_init falló");
    // From here on the connection owns the handle and closes it on every path.
    MysqlConnection connection(target.api, handle);

    api.options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (api.connector_c_options) {
        // TLS is taken when the server offers it, without checking the
        // server's certificate: the connection dialog has no certificate
        // settings, and most servers would be refused.
        const my_bool off = 0;
        api.options(handle, MYSQL_OPT_SSL_ENFORCE, &off);
        api.options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
        if (auto plugins = loader_detail::plugin_dir_for(api.path)) {
            api.options(handle, MYSQL_PLUGIN_DIR, plugins->c_str());
        }
        if (time_limit) {
            const unsigned int seconds = *time_limit;
            api.options(handle, MYSQL_OPT_READ_TIMEOUT, &seconds);
            api.options(handle, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
        }
    }
    // A server that accepts the connection and never speaks (a stuck proxy,
    // a half-open port) would hold the connect and the login for ever. The
    // option's number is the same in every client library.
    const unsigned int connect_seconds = time_limit.value_or(kConnectTimeLimitSec);
    api.options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
    // No local file ever goes to a server. With the library's default, a
    // LOAD statement lets the server ask for any file it names, not only
    // the statement's, and TLS unverified lets anyone on the way ask too.
    // The value is read as an unsigned int in every client library (a null
    // pointer would turn the option on).
    const unsigned int local_infile_off = 0;
    api.options(handle, MYSQL_OPT_LOCAL_INFILE, &local_infile_off);

    const MysqlConnectOptions& options = target.options;
    TRY_STATUS(check_no_nul(options.user));
    TRY_STATUS(check_no_nul(options.password));
    const bool has_database = options.database && !options.database->empty();
    if (has_database) TRY_STATUS(check_no_nul(*options.database));
    TRY_STATUS(check_no_nul(options.host));

    if (api.real_connect(handle, options.host.c_str(), options.user.c_str(),
                         options.password.c_str(),
                         has_database ? options.database->c_str() : nullptr, options.port, nullptr,
                         0) == nullptr) {
        return util::fail(mysql_last_error(connection));
    }

    if (mysql_exec(connection, kBackslashEscapesOn)) {
        // A server that refuses the change keeps its own mode; the session
        // still works.
        (void)mysql_drain_results(connection);
    }
    return connection;
}

}  // namespace

util::Result<MysqlConnection> mysql_connect(const MysqlTarget& target) {
    return open_connection(target, std::nullopt);
}

util::Result<MysqlConnection> mysql_connect_with_time_limit(const MysqlTarget& target,
                                                            unsigned seconds) {
    return open_connection(target, seconds);
}

util::Status mysql_ping(const MysqlTarget& target) {
    TRY_ASSIGN(MysqlConnection connection, mysql_connect(target));
    TRY_STATUS(mysql_exec(connection, "SELECT 1"));
    return mysql_drain_results(connection);
}

util::Status mysql_exec(MysqlConnection& connection, std::string_view sql) {
    TRY_STATUS(check_no_nul(sql));
    const std::string text(sql);
    if (connection.api().query(connection.handle(), text.c_str()) != 0) {
        return util::fail(mysql_last_error(connection));
    }
    return {};
}

util::Result<std::vector<MysqlRow>> mysql_query_rows(MysqlConnection& connection,
                                                     std::string_view sql) {
    TRY_STATUS(mysql_exec(connection, sql));
    const MysqlClientApi& api = connection.api();
    std::vector<MysqlRow> rows;
    for (;;) {
        ResultSet result(api, api.store_result(connection.handle()));
        if (!result) {
            if (connection.error_number() != 0) return util::fail(mysql_last_error(connection));
            return rows;
        }
        read_result_rows(api, result.get(), rows);
        const int next = api.next_result(connection.handle());
        if (next == 0) continue;
        // A positive answer is a statement of the batch that failed (a
        // procedure's second statement, say), not the end of the results.
        if (next > 0) return util::fail(mysql_last_error(connection));
        return rows;
    }
}

util::Status mysql_drain_results(MysqlConnection& connection) {
    const MysqlClientApi& api = connection.api();
    for (;;) {
        ResultSet result(api, api.store_result(connection.handle()));
        if (!result && connection.error_number() != 0)
            return util::fail(mysql_last_error(connection));
        const int next = api.next_result(connection.handle());
        if (next == 0) continue;
        if (next > 0) return util::fail(mysql_last_error(connection));
        return {};
    }
}

std::string mysql_last_error(const MysqlConnection& connection) {
    const char* text = connection.api().error(connection.handle());
    if (text == nullptr) return "Error MySQL desconocido";
    return util::utf8_lossy(text);
}

std::optional<std::string> mysql_value_to_text(const MysqlValue& value) {
    if (!value) return std::nullopt;
    return util::utf8_lossy(*value);
}

std::optional<std::string> mysql_row_opt_string(const MysqlRow& row, std::size_t index) {
    if (index >= row.cells.size()) return std::nullopt;
    if (row.columns && index >= row.columns->size()) return std::nullopt;
    return mysql_value_to_text(row.cells[index]);
}

std::uint64_t mysql_row_int(const MysqlRow& row, std::size_t index) {
    auto text = mysql_row_opt_string(row, index);
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        // Out of range: a negative number is 0 anyway, a positive one too.
        return 0;
    }
    return negative ? 0 : value;
}

}  // namespace mysql_driver
