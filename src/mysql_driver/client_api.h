#pragma once
// The entry points of a loaded client library, for code that reads results
// itself (the script runner). The library's header gives the declarations
// only: every call goes through these pointers, never through a link-time
// symbol.

#include <mysql.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "mysql_driver/mysql.h"
#include "platform/dynamic_library.h"

namespace mysql_driver {

struct MysqlClientApi {
    std::filesystem::path path;
    platform::DynamicLibrary library;
    // True when the library is MariaDB Connector/C (it exports
    // mariadb_get_infov): only then do the option numbers of its own header
    // apply. MySQL's libraries number their options differently.
    bool connector_c_options = false;

    decltype(&::mysql_init) init = nullptr;
    decltype(&::mysql_options) options = nullptr;
    decltype(&::mysql_real_connect) real_connect = nullptr;
    decltype(&::mysql_close) close = nullptr;
    decltype(&::mysql_query) query = nullptr;
    decltype(&::mysql_store_result) store_result = nullptr;
    decltype(&::mysql_free_result) free_result = nullptr;
    decltype(&::mysql_fetch_row) fetch_row = nullptr;
    decltype(&::mysql_fetch_lengths) fetch_lengths = nullptr;
    decltype(&::mysql_num_fields) num_fields = nullptr;
    decltype(&::mysql_fetch_fields) fetch_fields = nullptr;
    decltype(&::mysql_next_result) next_result = nullptr;
    decltype(&::mysql_errno) error_number = nullptr;
    decltype(&::mysql_error) error = nullptr;
    decltype(&::mysql_affected_rows) affected_rows = nullptr;
    // Rows one by one as the server sends them, for results too large to hold.
    decltype(&::mysql_use_result) use_result = nullptr;
    // MariaDB Connector/C's facts of a connection, such as the server's
    // status flags of the last answer; null in libraries without it.
    decltype(&::mariadb_get_infov) get_infov = nullptr;
};

// Owns one MYSQL_RES, stored or read as it arrives. Freeing a result that is
// read as it arrives first reads away the rows that are still to come.
class ResultSet {
public:
    ResultSet(const MysqlClientApi& api, MYSQL_RES* result) : api_(&api), result_(result) {}
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet() {
        if (result_ != nullptr) api_->free_result(result_);
    }
    MYSQL_RES* get() const { return result_; }
    explicit operator bool() const { return result_ != nullptr; }

private:
    const MysqlClientApi* api_;
    MYSQL_RES* result_;
};

// mysql_connect with connect, read and write time-outs of `seconds`, for the
// short side connection that stops a statement: a time-out must not hang on
// an unreachable server. Only a Connector/C library gets the time-outs.
util::Result<MysqlConnection> mysql_connect_with_time_limit(const MysqlTarget& target,
                                                            unsigned seconds);

// Internals of the loader, open to the tests.
namespace loader_detail {

// Path order: component by component ("/" and "\" both separate), by code
// points; a folder sorts before the folders inside it.
int compare_path_order(const std::filesystem::path& a, const std::filesystem::path& b);
// Stable sort in path order; of folders that compare equal the first stays.
std::vector<std::filesystem::path> sort_unique_paths(std::vector<std::filesystem::path> paths);

// The folders registered for a program in `exe_dir` (nothing known: none).
std::vector<std::filesystem::path> runtime_paths_for(
    const std::optional<std::filesystem::path>& exe_dir);
// init_runtime_paths for a program in `exe_dir`.
void init_runtime_paths_for(const std::optional<std::filesystem::path>& exe_dir);
// The lookup over the registered folders and those of a program in `exe_dir`.
std::optional<std::filesystem::path> find_library_for(
    std::string_view id, const std::optional<std::filesystem::path>& exe_dir);
// The plug-in folder passed to a library loaded from `library`: "plugin"
// beside it, else "plugins", else none (the library's own default applies).
std::optional<std::filesystem::path> plugin_dir_for(const std::filesystem::path& library);
// Loads (or takes from the cache) the library file at `path`.
util::Result<MysqlClientApiRef> load_library_file(const std::filesystem::path& path);

}  // namespace loader_detail

}  // namespace mysql_driver
