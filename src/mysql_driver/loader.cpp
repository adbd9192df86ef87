// The catalogue of client libraries, the folders they are looked for in, and
// the one-time loading of each library file with its entry points.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "mysql_driver/client_api.h"
#include "platform/file.h"
#include "util/text.h"

namespace mysql_driver {
namespace fs = std::filesystem;

namespace {

// The first entry is the default: unknown ids fall back to it, and its file name is the one
// runtime_paths_for and the start-up message use. Each id must also be spelled as
// normalize_mysql_client_lib returns it, or catalogue_entry would miss it.
constexpr std::array<MysqlClientLib, 3> kCatalogue{{
    {"libmariadb", "MariaDB / MySQL", "libmariadb.so.3"},
    {"libmysql", "MySQL (Oracle)", "libmysqlclient.so.21"},
    {"libmysql61", "MySQL 6.1", "libmysqlclient.so.18"},
}};

// An id that matches no entry gives the default one, so callers normalise first. The reference
// points into the static table and stays valid.
const MysqlClientLib& catalogue_entry(std::string_view normalized_id) {
    for (const auto& entry : kCatalogue) {
        if (entry.id == normalized_id) return entry;
    }
    return kCatalogue[0];
}

// The folders registered at start-up. Replaced whole, never edited.
struct LibraryDirs {
    std::mutex mutex;
    std::vector<fs::path> dirs;
};

// Created on first use and never deleted, so the mutex and the list still work while other static
// objects are destroyed at exit.
LibraryDirs& library_dirs() {
    static LibraryDirs* dirs = new LibraryDirs();
    return *dirs;
}

// Libraries loaded so far, by the text of their full path. Entries are never
// removed: a loaded library stays loaded until the process ends.
struct LoadedLibraries {
    std::mutex mutex;
    std::map<std::string, MysqlClientApiRef, std::less<>> by_path;
};

// Never deleted either: destroying the map at exit could drop the last reference to a library that
// late code still calls into.
LoadedLibraries& loaded_libraries() {
    static LoadedLibraries* loaded = new LoadedLibraries();
    return *loaded;
}

std::optional<fs::path> executable_dir() {
    std::optional<fs::path> exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

// Components of a path for the path order: a root marker first when the path
// is absolute, then the names; "/" and "\" both separate, empty and "."
// components do not count.
struct PathComponents {
    bool rooted = false;
    std::vector<std::string_view> names;
};

// "/opt//app/./lib/" gives rooted with the names opt, app, lib; ".." is kept as an ordinary name.
// The names are views into text, which must outlive the result.
PathComponents components_of(std::string_view text) {
    PathComponents out;
    out.rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
    std::size_t start = 0;
    // When the text ends in a separator, start equals the size and the last pass sees an empty
    // name, which is dropped. A pass that reaches the end sets start to size + 1, which ends the
    // loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name = text.substr(start, end - start);
        if (!name.empty() && name != ".") out.names.push_back(name);
        start = end + 1;
    }
    return out;
}

int compare_bytes(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
// Symbolic links are followed, so a link to a library file counts as a file.
bool is_file_entry(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string join_display(const std::vector<fs::path>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ", ";
        out += paths[i].string();
    }
    return out;
}

// The position of a name is its contract: load_library_file stores address i from name i and
// assigns the fields by fixed index. A new name needs its own assign there and a larger array
// size.
constexpr std::array<const char*, 16> kEntryPoints{
    "mysql_init",          "mysql_options",      "mysql_real_connect",  "mysql_close",
    "mysql_query",         "mysql_store_result", "mysql_free_result",   "mysql_fetch_row",
    "mysql_fetch_lengths", "mysql_num_fields",   "mysql_fetch_fields",  "mysql_next_result",
    "mysql_errno",         "mysql_error",        "mysql_affected_rows", "mysql_use_result",
};

// Fn is deduced from the field, so the cast takes whatever type the field has. The compiler cannot
// notice an address given to the wrong field.
template <typename Fn>
void assign(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

}  // namespace

namespace loader_detail {

// Whole names are compared, not the raw text: "/a/b" comes before "/a-b", although "-" is a lower
// byte than "/". Spellings such as "/a/b" and "/a//b/" compare equal.
int compare_path_order(const fs::path& a, const fs::path& b) {
    const PathComponents ca = components_of(a.native());
    const PathComponents cb = components_of(b.native());
    // The root comes before any name, as it does in a path.
    if (ca.rooted != cb.rooted) return ca.rooted ? -1 : 1;
    const std::size_t common = std::min(ca.names.size(), cb.names.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (int c = compare_bytes(ca.names[i], cb.names[i]); c != 0) return c;
    }
    if (ca.names.size() == cb.names.size()) return 0;
    // All shared names are equal here, so the shorter path is a parent of the longer one and comes
    // first.
    return ca.names.size() < cb.names.size() ? -1 : 1;
}

// Sorting puts equal paths side by side, so comparing with the last kept one is enough. The sort
// is stable, so of several spellings of one path the first given survives.
std::vector<fs::path> sort_unique_paths(std::vector<fs::path> paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return compare_path_order(a, b) < 0;
    });
    std::vector<fs::path> unique;
    unique.reserve(paths.size());
    for (auto& path : paths) {
        if (!unique.empty() && compare_path_order(unique.back(), path) == 0) continue;
        unique.push_back(std::move(path));
    }
    return unique;
}

// For "/app" with its resource library folder present, the seven entries shrink to four:
// /app/native/mariadb/lib, /app/resources, /app/resources/lib and
// /app/resources/native/mariadb/lib. Without a program folder the list is empty.
std::vector<fs::path> runtime_paths_for(const std::optional<fs::path>& exe_dir) {
    std::vector<fs::path> dirs;
    if (exe_dir) {
        // The program's resource folder is "resources" beside it.
        const fs::path resources = *exe_dir / "resources";
        dirs.push_back(resources / "native/mariadb/lib");
        dirs.push_back(resources / "lib");
        const std::string default_file(kCatalogue[0].file);
        for (const fs::path& relative : {fs::path("native/mariadb/lib") / default_file,
                                         fs::path(default_file), fs::path("native/mariadb/lib")}) {
            const fs::path resolved = resources / relative;
            // A path that is a file, or does not exist, contributes the folder it would lie in.
            dirs.push_back(is_folder(resolved) ? resolved : resolved.parent_path());
        }
        dirs.push_back(*exe_dir / "native/mariadb/lib");
        dirs.push_back(*exe_dir / "resources/native/mariadb/lib");
    }
    return sort_unique_paths(std::move(dirs));
}

void init_runtime_paths_for(const std::optional<fs::path>& exe_dir) {
    std::vector<fs::path> dirs = runtime_paths_for(exe_dir);
    {
        // The list must be stored before the search below, which reads it. The lock must also be
        // released by then, because find_library_for takes the same mutex and would otherwise
        // deadlock.
        auto& shared = library_dirs();
        std::lock_guard lock(shared.mutex);
        shared.dirs = dirs;
    }
    if (!find_library_for(kCatalogue[0].id, exe_dir)) {
        std::string line =
            fmt::format("[tessarond-sql] {} no encontrada en el bundle. Rutas probadas: {}\n",
                        kCatalogue[0].file, join_display(dirs));
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

std::optional<fs::path> find_library_for(std::string_view id,
                                         const std::optional<fs::path>& exe_dir) {
    const MysqlClientLib& entry = catalogue_entry(normalize_mysql_client_lib(id));
    std::vector<fs::path> dirs;
    {
        // Copied under the lock, so the file system is searched without holding it.
        auto& shared = library_dirs();
        std::lock_guard lock(shared.mutex);
        dirs = shared.dirs;
    }
    if (exe_dir) {
        dirs.push_back(*exe_dir / "resources/native/mariadb/lib");
        dirs.push_back(*exe_dir / "native/mariadb/lib");
        dirs.push_back(*exe_dir);
    }
    // Path order decides which folder wins, not the order of the calls above: with "/app", the
    // folder itself is tried before /app/native/mariadb/lib, and that before /app/resources.
    for (const fs::path& dir : sort_unique_paths(std::move(dirs))) {
        fs::path candidate = dir / std::string(entry.file);
        if (is_file_entry(candidate)) return candidate;
    }
    return std::nullopt;
}

util::Result<MysqlClientApiRef> load_library_file(const fs::path& path) {
    const std::string key = util::utf8_lossy(path.native());
    {
        auto& loaded = loaded_libraries();
        // The lock covers only the map lookup. Opening the library and resolving its symbols run
        // unlocked, so two threads may load the same file at once.
        std::lock_guard lock(loaded.mutex);
        if (auto it = loaded.by_path.find(key); it != loaded.by_path.end()) return it->second;
    }

    auto library = platform::DynamicLibrary::open(path);
    if (!library)
        return util::fail(
            fmt::format("No se pudo cargar {}: {}", path.string(), library.error().message()));

    auto api = std::make_shared<MysqlClientApi>();
    api->path = path;
    // Every address is resolved before any field is set; one missing name fails the whole load.
    std::array<void*, kEntryPoints.size()> addresses{};
    for (std::size_t i = 0; i < kEntryPoints.size(); ++i) {
        auto address = library->symbol(kEntryPoints[i]);
        // The library is closed when `library` goes out of scope: nothing
        // is cached, so the next attempt loads it afresh.
        if (!address)
            return util::fail(
                fmt::format("Símbolo {}: {}", kEntryPoints[i], address.error().message()));
        addresses[i] = *address;
    }
    assign(api->init, addresses[0]);
    assign(api->options, addresses[1]);
    assign(api->real_connect, addresses[2]);
    assign(api->close, addresses[3]);
    assign(api->query, addresses[4]);
    assign(api->store_result, addresses[5]);
    assign(api->free_result, addresses[6]);
    assign(api->fetch_row, addresses[7]);
    assign(api->fetch_lengths, addresses[8]);
    assign(api->num_fields, addresses[9]);
    assign(api->fetch_fields, addresses[10]);
    assign(api->next_result, addresses[11]);
    assign(api->error_number, addresses[12]);
    assign(api->error, addresses[13]);
    assign(api->affected_rows, addresses[14]);
    assign(api->use_result, addresses[15]);
    // This name is optional. Its absence is no error: it marks the library as not being
    // Connector/C, and open_connection then leaves out the options that only Connector/C gets.
    if (void* get_infov = library->find_symbol("mariadb_get_infov"))
        assign(api->get_infov, get_infov);
    api->connector_c_options = api->get_infov != nullptr;
    // The entry points are usable only while the module is open, so the module moves into the
    // object that holds them and lives as long as it does.
    api->library = std::move(*library);

    MysqlClientApiRef shared = std::move(api);
    {
        auto& loaded = loaded_libraries();
        std::lock_guard lock(loaded.mutex);
        // A thread that loaded the same file meanwhile is replaced; its
        // instance stays valid for whoever holds it.
        loaded.by_path[key] = shared;
    }
    return shared;
}

}  // namespace loader_detail

std::span<const MysqlClientLib> mysql_client_libraries() { return kCatalogue; }

// Catalogue ids map to themselves, so normalising twice is harmless. Surrounding blanks are
// ignored.
std::string normalize_mysql_client_lib(std::optional<std::string_view> id) {
    if (!id) return std::string(kCatalogue[0].id);
    const std::string_view trimmed = util::trim_unicode(*id);
    if (trimmed.empty()) return "libmariadb";
    if (trimmed == "libmysql") return "libmysql";
    if (trimmed == "libmysql61") return "libmysql61";
    if (trimmed == "libmariadb") return "libmariadb";
    // The two looser forms of the 6.1 id: " LibMySQL-6.1 " matches here in any letter case, while
    // the next test finds a lower-case "mysql-6.1" anywhere in the text, as in "mysql-6.1-custom".
    if (util::to_lower_ascii(trimmed) == "libmysql-6.1") return "libmysql61";
    if (trimmed.find("mysql-6.1") != std::string_view::npos) return "libmysql61";
    return "libmariadb";
}

void init_runtime_paths() { loader_detail::init_runtime_paths_for(executable_dir()); }

std::optional<fs::path> find_mysql_client_library(std::string_view id) {
    return loader_detail::find_library_for(id, executable_dir());
}

std::vector<ClientLibraryInfo> list_mysql_client_libraries() {
    std::vector<ClientLibraryInfo> out;
    const auto exe_dir = executable_dir();
    for (const auto& entry : kCatalogue) {
        out.push_back({std::string(entry.id), std::string(entry.label),
                       loader_detail::find_library_for(entry.id, exe_dir).has_value()});
    }
    return out;
}

// An id that is not recognised loads the default library, and the error then names that library's
// file. The file is searched for on every call, even when the library is already loaded, because
// the cache is keyed by path.
util::Result<MysqlClientApiRef> load_mysql_client_api(std::string_view id) {
    const MysqlClientLib& entry = catalogue_entry(normalize_mysql_client_lib(id));
    auto path = find_mysql_client_library(entry.id);
    if (!path)
        return util::fail(fmt::format("No se encontró {} (librería cliente MySQL)", entry.file));
    return loader_detail::load_library_file(*path);
}

const fs::path& client_api_path(const MysqlClientApi& api) { return api.path; }

}  // namespace mysql_driver
