#pragma once
// The user's own folders as the desktop names them: the profile (home)
// folder, and the Downloads and Documents folders of the XDG user dirs.
// Every part of the program that saves a file for the user asks here, so
// the page's downloads and the backups land in the same folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// $HOME when it is absolute, else the password database's home; only when
// that folder exists.
std::optional<std::filesystem::path> profile_folder();

// XDG_{name}_DIR of user-dirs.dirs ("$HOME/..." or an absolute path) in the
// XDG config folder, when it names a folder that exists.
std::optional<std::filesystem::path> xdg_user_folder(std::string_view name);

// The Downloads folder: the XDG one, else ~/Downloads when it exists;
// nothing otherwise (files then go to the profile folder).
std::optional<std::filesystem::path> downloads_folder();

// The XDG Documents folder.
std::optional<std::filesystem::path> documents_folder();

}  // namespace platform
