/*
 * Turns the page's downloads into files in the user's folder. Once a web context is hooked up,
 * each download it starts gets its own handlers: one picks a free file name when WebKit asks for a
 * destination, the other logs a failure.
 */
#include "shell/downloads.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "platform/user_folders.h"
#include "shell/context.h"

namespace shell {
namespace fs = std::filesystem;

bool is_page_blob(std::string_view address) {
    constexpr std::string_view kBlob = "blob:";
    if (!address.starts_with(kBlob)) return false;
    address.remove_prefix(kBlob.size());
    // The origin, then the path: "blob:app://localhost.evil/..." is another origin.
    return address.starts_with(std::string(kAppOrigin) + "/");
}

fs::path downloads_folder() {
    if (auto downloads = platform::downloads_folder()) return *downloads;
    if (auto home = platform::profile_folder()) return *home;
    return g_get_home_dir();
}

fs::path free_destination(const fs::path& folder, std::string_view name) {
    // Only the last part of the suggested name: a download never leaves the folder.
    fs::path file = fs::path(std::string(name)).filename();
    if (file.empty() || file == "." || file == "..") file = "download";
    std::error_code ignored;
    fs::path candidate = folder / file;
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    // symlink_status does not follow links, so a dangling link also counts as taken. If "data.csv"
    // and "data (1).csv" exist, the result is "data (2).csv"; only the last extension is split
    // off, so "a.tar.gz" gives "a.tar (1).gz".
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ignored)); ++n) {
        candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    }
    return candidate;
}

namespace {

// Returning TRUE tells WebKit that the destination is settled here, also when the download is
// cancelled. A missing suggestion becomes an empty name, which free_destination replaces with
// "download".
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const fs::path destination =
        free_destination(downloads_folder(), suggested != nullptr ? suggested : "");
    gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The name was free a moment ago, but another program may have taken it since; the download
    // then fails instead of replacing that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
    std::fprintf(stderr, "[tessarond-sql] download failed: %s\n",
                 error != nullptr ? error->message : "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void save_downloads_to_folder(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
