// The path checks of the local-file commands: the extension that decides
// which files may be read or written, and the folder that must exist.
//
// Input: a path.
// Properties:
//  - the extension is the one the standard library's path gives the final
//    component (trailing "/" removed), without its dot: none for "name",
//    ".sql", "." and "..", empty for "name.";
//  - the folder is the text before the last "/" ("/" for "/x"), the
//    rest holding no "/".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/files.h"
#include "fuzz/fuzz_check.h"

namespace {

std::optional<std::string> reference_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::filesystem::path name = std::filesystem::path(std::string(path)).filename();
    const std::string ext = name.extension().string();
    if (ext.empty()) return std::nullopt;
    return ext.substr(1);
}

}  // namespace

FUZZ_TARGET {
    const std::string_view path = fuzz::text_of(data, size);

    const auto ext = commands::path_extension(path);
    const auto expected = reference_extension(path);
    FUZZ_CHECK(ext.has_value() == expected.has_value() && (!ext || *ext == *expected),
               "extension of {}: {} instead of {}", fuzz::shown(path),
               ext ? fuzz::shown(*ext) : "none", expected ? fuzz::shown(*expected) : "none");

    const auto parent = commands::parent_folder(path);
    const std::size_t slash = path.rfind('/');
    FUZZ_CHECK(parent.has_value() == (slash != std::string_view::npos), "folder of {}",
               fuzz::shown(path));
    if (parent) {
        const std::string_view expected_parent = slash == 0 ? "/" : path.substr(0, slash);
        FUZZ_CHECK(*parent == expected_parent &&
                       path.substr(slash + 1).find('/') == std::string_view::npos,
                   "folder of {}: {}", fuzz::shown(path), fuzz::shown(*parent));
    }
    return 0;
}
