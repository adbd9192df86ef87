// Where the files the page saves go, and which navigations are such files.

#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;

// The address must start with the blob scheme, in lower case, followed by the page's own origin
// and a slash. The slash is what tells "localhost/" from "localhost.evil/". The page's ordinary
// addresses are not downloads, even when they end in a file name.
TEST(PageDownloads, OnlyBlobsOfThePageItselfAreDownloads) {
    struct Case {
        const char* address;
        bool download;
    };
    const Case cases[] = {
        {"blob:app://localhost/4a7e2c1e-9d3b-4c55-8e2a-0b6f1d2c3e4f", true},
        {"blob:app://localhost.evil/4a7e", false},
        {"blob:app://elsewhere/4a7e", false},
        {"blob:https://localhost/4a7e", false},
        {"app://localhost/export.csv", false},
        {"blob:", false},
        {"BLOB:app://localhost/4a7e", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_page_blob(c.address), c.download) << c.address;
}

// The same rule as the backups' folder: the XDG folder when user-dirs.dirs
// names one that exists, else ~/Downloads when it exists, else home.
TEST(PageDownloads, TheDownloadsFolderFallsBackToHome) {
    test_support::TempDir home;
    const fs::path xdg = home / "Descargas";
    const fs::path plain = home / "Downloads";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Neither the config file nor a Downloads folder exists yet. Each step below changes one thing
    // and asks again, so the answer must follow the disk on every call and the order of the steps
    // matters.
    EXPECT_EQ(shell::downloads_folder(), fs::path(home.path()));
    fs::create_directory(home / "config");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next call reads it.
    std::ofstream(home / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
    // Named but missing.
    EXPECT_EQ(shell::downloads_folder(), fs::path(home.path()));
    fs::create_directory(plain);
    EXPECT_EQ(shell::downloads_folder(), plain);
    fs::create_directory(xdg);
    EXPECT_EQ(shell::downloads_folder(), xdg);
    // Descargas still exists, but without the file that names it the plain folder is chosen again.
    fs::remove(home / "config/user-dirs.dirs");
    EXPECT_EQ(shell::downloads_folder(), plain);
}

TEST(PageDownloads, AFileNeverReplacesAnotherNorLeavesTheFolder) {
    test_support::TempDir folder;
    const fs::path dir = folder.path();
    EXPECT_EQ(shell::free_destination(dir, "export.csv"), dir / "export.csv");
    std::ofstream(dir / "export.csv") << "old";
    // The number goes before the extension and counts up from 1 until a name is free.
    EXPECT_EQ(shell::free_destination(dir, "export.csv"), dir / "export (1).csv");
    std::ofstream(dir / "export (1).csv") << "old";
    EXPECT_EQ(shell::free_destination(dir, "export.csv"), dir / "export (2).csv");
    // A dangling link is taken too.
    fs::create_symlink(dir / "nowhere", dir / "data");
    // A check that follows links would call this name free, as the target does not exist. With no
    // extension, the number goes at the end.
    EXPECT_EQ(shell::free_destination(dir, "data"), dir / "data (1)");
    // Only the last component of the suggested name is kept, so it cannot lead out of the folder.
    // When that leaves no usable name, as with ".." or an empty one, "download" takes its place.
    EXPECT_EQ(shell::free_destination(dir, "../../etc/passwd"), dir / "passwd");
    EXPECT_EQ(shell::free_destination(dir, ".."), dir / "download");
    EXPECT_EQ(shell::free_destination(dir, ""), dir / "download");
}

}  // namespace
