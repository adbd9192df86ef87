// The path helpers of the local-file commands, apart from the commands so
// that they can be tried on their own.

#include "commands/files.h"

namespace commands {

std::optional<std::string_view> path_extension(std::string_view path) {
    // A trailing "/" does not start an empty final component: "dump.sql/" is
    // the entry dump.sql.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> parent_folder(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    return std::string(path.substr(0, slash));
}

}  // namespace commands
