/*
 * Finds the user's folders from the environment, the password database and user-dirs.dirs, and
 * hands a path out only after existing_folder has seen a folder there. The home folder is the base
 * of the rest: it locates the config folder, replaces $HOME in an entry and carries the Downloads
 * fallback. Nothing is cached, so a later call sees a changed environment or file.
 */
#include "platform/user_folders.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "util/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> existing_folder(const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    auto kind = entry_kind(folder);
    if (!kind || *kind != EntryKind::folder) return std::nullopt;
    return folder;
}

// A relative XDG_CONFIG_HOME counts as unset. An empty path means that no home is known either.
fs::path config_home() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured != nullptr && configured[0] == '/') return configured;
    if (auto home = profile_folder()) return *home / ".config";
    return {};
}

}  // namespace

std::optional<fs::path> profile_folder() {
    const char* home = std::getenv("HOME");
    // An absolute HOME settles the answer: when its folder is missing, the password database is
    // not asked.
    if (home != nullptr && home[0] == '/') return existing_folder(home);
    if (auto user = current_user(); user && !user->home.empty()) {
        return existing_folder(user->home);
    }
    return std::nullopt;
}

std::optional<fs::path> xdg_user_folder(std::string_view name) {
    const fs::path config = config_home();
    if (config.empty()) return std::nullopt;
    std::ifstream in(config / "user-dirs.dirs");
    const std::string key = fmt::format("XDG_{}_DIR=", name);
    // A later matching line replaces an earlier one. A file that cannot be opened gives no lines,
    // so this stays empty.
    std::optional<fs::path> found;
    for (std::string line; std::getline(in, line);) {
        std::string_view rest = util::trim_unicode(line);
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') continue;
        rest = rest.substr(1, rest.size() - 2);
        if (rest.starts_with("$HOME")) {
            const std::optional<fs::path> home = profile_folder();
            if (!home) continue;
            std::string_view tail = rest.substr(5);
            while (tail.starts_with('/')) tail.remove_prefix(1);
            // The tail must have lost its leading slashes, since joining an absolute path would
            // discard the home: "$HOME/Descargas" leaves "Descargas", which goes under the home.
            found = tail.empty() ? *home : *home / fs::path(std::string(tail));
        } else if (rest.starts_with('/')) {
            found = fs::path(std::string(rest));
        }
    }
    if (!found) return std::nullopt;
    return existing_folder(*found);
}

std::optional<fs::path> downloads_folder() {
    // An entry naming a folder that does not exist also ends in the fallback.
    if (auto configured = xdg_user_folder("DOWNLOAD")) return configured;
    if (auto home = profile_folder()) return existing_folder(*home / "Downloads");
    return std::nullopt;
}

std::optional<fs::path> documents_folder() { return xdg_user_folder("DOCUMENTS"); }

}  // namespace platform
