#pragma once
// Files the page saves (the data grid's CSV export): the page hands the
// browser a blob: address of its own with a file name, and the shell turns
// that into a download into the user's Downloads folder (main thread only).

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Whether a navigation goes to a blob: address that the page itself made
// ("blob:app://localhost/<uuid>"): such a navigation is a file the page saves.
bool is_page_blob(std::string_view address);

// The folder files are saved to: the user's Downloads folder
// (platform::downloads_folder, the one the backups go to), else the home
// folder.
std::filesystem::path downloads_folder();

// `name` in `folder`, or "stem (n).ext" with the first n that is free.
std::filesystem::path free_destination(const std::filesystem::path& folder, std::string_view name);

// Saves every download of the context into downloads_folder() under its
// suggested name, never over an existing file.
void save_downloads_to_folder(WebKitWebContext* context);

}  // namespace shell
