// The file layer on real files in a temporary folder.

#include "platform/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "support/files.h"
#include "support/invoke_process.h"

namespace {

namespace fs = std::filesystem;
using platform::as_bytes;
using test_support::folder_entries;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempDir;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

void write_file(const std::string& path, const std::string& content, int mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the process's umask for the test's duration.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// Makes every write that would grow a regular file past `bytes` fail with
// EFBIG, the way a full disk fails a write half way. Works as root too,
// where permission bits would not stop anything.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

std::string binary_content(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
    return content;
}

// ------------------------------------------------------------ atomic replace

TEST(ReplaceFileAtomically, ReplacesTheWholeFileUnderItsNameAndLeavesNothingBeside) {
    TempDir dir;
    const std::string target = dir / "diagram.png";
    write_file(target, "old content");
    // A reader that has the old file open keeps reading the old file whole:
    // the new content arrives as a new file, never written over the old one.
    int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const std::string content = binary_content(200'003);

    ASSERT_TRUE(platform::replace_file_atomically(target, as_bytes(content)));

    EXPECT_EQ(read_file(target), content);
    char old[32] = {};
    EXPECT_EQ(::pread(reader, old, sizeof old, 0), 11);
    EXPECT_STREQ(old, "old content");
    ::close(reader);
    EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("diagram.png"));
}

// A replacement made as a file system makes it that can make files without
// a name (`unnamed`), or one that cannot.
platform::OsStatus replace_using(const std::string& target, const std::string& content,
                                 const platform::ReplaceOptions& options, bool unnamed) {
    auto pending = platform::file_detail::open_replace_using(target, options, unnamed);
    if (!pending) return std::unexpected(pending.error());
    if (auto written = pending->write(as_bytes(content)); !written) return written;
    return pending->commit();
}

TEST(ReplaceFileAtomically, KeepsTheOldModeWithoutSetIdBitsOrHonoursTheUmask) {
    struct Case {
        mode_t umask;
        int old_mode;  // -1: no old file
        std::optional<unsigned> asked;
        int expected;
    } cases[] = {
        {077, 0640, std::nullopt, 0640},
        {077, 0755, std::nullopt, 0755},
        // A new file is made as any new file is: 0666 less the umask.
        {077, -1, std::nullopt, 0600},
        {022, -1, std::nullopt, 0644},
        {027, -1, std::nullopt, 0640},
        // What replaces a set-id file runs as no one: the bits stay behind.
        {022, 06750, std::nullopt, 0750},
        {022, 04755, std::nullopt, 0755},
        {022, 01777, std::nullopt, 01777},
        {077, 0644, 0600, 0600},
        {000, -1, 0600, 0600},
        {077, 06750, 0640, 0640},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (unnamed ? "unnamed" : "named") << ", umask 0" << std::oct << c.umask
                         << ", old mode 0" << c.old_mode);
            TempDir dir;
            const std::string target = dir / "file";
            if (c.old_mode >= 0) write_file(target, "old", c.old_mode);
            platform::ReplaceOptions options;
            options.mode = c.asked;
            platform::OsStatus replaced;
            {
                const Umask umask(c.umask);
                replaced = replace_using(target, "new", options, unnamed);
            }
            ASSERT_TRUE(replaced) << replaced.error().text();
            EXPECT_EQ(read_file(target), "new");
            EXPECT_EQ(mode_of(target), c.expected);
        }
    }
}

// The file being written has no name until it is complete, so that a
// process killed while it writes leaves only the old file; a file system
// that cannot make one has the one temporary file of old.
TEST(ReplaceFileAtomically, ThePendingFileHasNoNameUntilItIsCommitted) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        TempDir dir;
        write_file(dir / "dump.sql", "the older dump", 0640);
        {
            platform::ReplaceOptions options;
            options.temp_prefix = ".tessarond-export-";
            auto pending =
                platform::file_detail::open_replace_using(dir / "dump.sql", options, unnamed);
            ASSERT_TRUE(pending);
            ASSERT_TRUE(pending->write(as_bytes(binary_content(100'000))));
            const std::vector<std::string> entries = folder_entries(dir.path());
            if (unnamed) {
                EXPECT_THAT(entries, UnorderedElementsAre("dump.sql"));
            } else {
                ASSERT_EQ(entries.size(), 2u);
                EXPECT_THAT(entries,
                            ::testing::Contains(::testing::StartsWith(".tessarond-export-")));
            }
            // Dropped without a commit.
        }
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("dump.sql"));
        EXPECT_EQ(read_file(dir / "dump.sql"), "the older dump");

        auto pending = platform::file_detail::open_replace_using(dir / "dump.sql", {}, unnamed);
        ASSERT_TRUE(pending);
        ASSERT_TRUE(pending->write(as_bytes("the new dump")));
        ASSERT_TRUE(pending->commit());
        EXPECT_EQ(read_file(dir / "dump.sql"), "the new dump");
        EXPECT_EQ(mode_of(dir / "dump.sql"), 0640);
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("dump.sql"));
    }
}

TEST(ReplaceFileAtomically, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "images").c_str(), 0755), 0);
    const std::string real = dir / "images/real.png";
    const std::string link = dir / "link.png";
    write_file(real, "old", 0640);
    ASSERT_EQ(::symlink("images/real.png", link.c_str()), 0);

    ASSERT_TRUE(platform::replace_file_atomically(link, as_bytes("new")));
    EXPECT_TRUE(is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "images/real.png");
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(mode_of(real), 0640);
    // The temporary file was made beside the real file, and is gone.
    EXPECT_THAT(folder_entries(dir / "images"), UnorderedElementsAre("real.png"));
    EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("images", "link.png"));

    // Told not to follow, the link itself is replaced and its file stays.
    platform::ReplaceOptions options;
    options.mode = 0600;
    options.through_symlink = false;
    ASSERT_TRUE(platform::replace_file_atomically(link, as_bytes("own"), options));
    EXPECT_FALSE(is_symlink(link));
    EXPECT_EQ(read_file(link), "own");
    EXPECT_EQ(read_file(real), "new");
}

TEST(ReplaceFileAtomically, AFailureLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* what;
        std::string name;  // the target, inside the case's folder
        std::string text;
    } cases[] = {
        {"the disk refuses the content", "image.png", "File too large (os error 27)"},
        {"a folder is in the way", "folder.png", "Is a directory (os error 21)"},
        {"the folder is missing", "missing/image.png", "No such file or directory (os error 2)"},
        {"the link names nothing", "dangling.png", "No such file or directory (os error 2)"},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(unnamed ? "unnamed" : "named");
            TempDir dir;
            write_file(dir / "image.png", "old content");
            ASSERT_EQ(::mkdir((dir / "folder.png").c_str(), 0755), 0);
            ASSERT_EQ(::symlink("nowhere.png", (dir / "dangling.png").c_str()), 0);
            const ino_t inode = inode_of(dir / "image.png");
            const std::vector<std::string> before = folder_entries(dir.path());

            platform::OsStatus replaced;
            {
                const FileSizeLimit limit(4);
                replaced = replace_using(dir / c.name, binary_content(100), {}, unnamed);
            }
            ASSERT_FALSE(replaced) << c.what;
            EXPECT_EQ(replaced.error().text_with_code(), c.text) << c.what;
            EXPECT_EQ(read_file(dir / "image.png"), "old content") << c.what;
            EXPECT_EQ(inode_of(dir / "image.png"), inode) << c.what;
            EXPECT_TRUE(fs::is_directory(dir / "folder.png")) << c.what;
            EXPECT_EQ(fs::read_symlink(dir / "dangling.png"), "nowhere.png") << c.what;
            EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAreArray(before)) << c.what;
        }
    }
}

// ---------------------------------------------------------- exclusive create

struct Way {
    const char* name;
    platform::file_detail::PublishWays ways;
};

// Every way an exclusive create can publish its file: the ordinary one, and
// the fallbacks of file systems without a non-replacing rename or without
// hard links.
const Way kWays[] = {
    {"rename that never replaces", {.rename_noreplace = true, .hard_link = true}},
    {"hard link", {.rename_noreplace = false, .hard_link = true}},
    {"in place", {.rename_noreplace = false, .hard_link = false}},
};

auto create(const std::string& path, const std::string& content, const Way& way,
            unsigned mode = 0600) {
    platform::CreateOptions options;
    options.mode = mode;
    return platform::file_detail::create_file_exclusive_using(path, as_bytes(content), options,
                                                              way.ways);
}

TEST(CreateFileExclusive, EveryWayCreatesTheWholeFileWithTheExactMode) {
    const Umask umask(077);
    const std::string content = binary_content(70'000);
    for (const Way& way : kWays) {
        for (unsigned mode : {0600u, 0640u}) {
            TempDir dir;
            const std::string path = dir / "device_identity.json";
            auto created = create(path, content, way, mode);
            ASSERT_TRUE(created) << way.name << ": " << created.error().os.text();
            EXPECT_EQ(read_file(path), content) << way.name;
            EXPECT_EQ(mode_of(path), static_cast<int>(mode)) << way.name;
            EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("device_identity.json"))
                << way.name;
        }
    }
}

TEST(CreateFileExclusive, EveryWayRefusesAnExistingEntryAndLeavesIt) {
    for (const Way& way : kWays) {
        TempDir dir;
        write_file(dir / "file", "theirs");
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
        ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
        const std::vector<std::string> before = folder_entries(dir.path());
        for (const char* name : {"file", "dangling", "folder"}) {
            auto created = create(dir / name, "mine", way);
            ASSERT_FALSE(created) << way.name << " over " << name;
            EXPECT_EQ(created.error().step, platform::WriteStep::publish) << way.name;
            EXPECT_TRUE(created.error().os.already_exists()) << way.name;
            EXPECT_EQ(created.error().os.text(), "File exists") << way.name;
        }
        EXPECT_EQ(read_file(dir / "file"), "theirs") << way.name;
        EXPECT_EQ(fs::read_symlink(dir / "dangling"), "nowhere") << way.name;
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAreArray(before)) << way.name;
    }
}

TEST(CreateFileExclusive, OfCreatorsRacingForOneNameExactlyOneWinsInEveryWay) {
    constexpr int kCreators = 8;
    for (const Way& way : kWays) {
        TempDir dir;
        const std::string path = dir / "master.key";
        std::atomic<int> winner = -1;
        std::atomic<int> refused = 0;
        std::vector<std::thread> creators;
        for (int i = 0; i < kCreators; ++i) {
            creators.emplace_back([&, i] {
                auto created = create(path, "creator " + std::to_string(i), way);
                if (created) {
                    winner = i;
                } else if (created.error().os.already_exists()) {
                    ++refused;
                }
            });
        }
        for (std::thread& creator : creators) creator.join();
        ASSERT_GE(winner.load(), 0) << way.name;
        EXPECT_EQ(refused.load(), kCreators - 1) << way.name;
        EXPECT_EQ(read_file(path), "creator " + std::to_string(winner.load())) << way.name;
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("master.key")) << way.name;
    }
}

TEST(CreateFileExclusive, AFailedWriteLeavesNothingUnderTheName) {
    for (const Way& way : kWays) {
        TempDir dir;
        const std::string path = dir / "connections.json";
        std::expected<void, platform::WriteError> created;
        {
            const FileSizeLimit limit(4);
            created = create(path, binary_content(100), way);
        }
        ASSERT_FALSE(created) << way.name;
        EXPECT_EQ(created.error().step, platform::WriteStep::content) << way.name;
        EXPECT_EQ(created.error().os.code, EFBIG) << way.name;
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << way.name;
    }
}

TEST(CreateFileExclusive, AMissingFolderFailsWhileMakingTheTemporaryFile) {
    TempDir dir;
    auto created = platform::create_file_exclusive(dir / "missing/master.key", as_bytes("k"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().step, platform::WriteStep::temporary);
    EXPECT_TRUE(created.error().os.not_found());
}

// ------------------------------------------------------------ reads, folders

struct CreateWay {
    const char* name;
    bool unnamed;
    platform::file_detail::PublishWays ways;
};

// Every way a pending creation may go: a file without a name that a link
// names, and on file systems that cannot make one a temporary file named
// from the start, published in each of the ways of an exclusive create.
const CreateWay kCreateWays[] = {
    {"unnamed file", true, {}},
    {"rename that never replaces", false, {.rename_noreplace = true, .hard_link = true}},
    {"hard link", false, {.rename_noreplace = false, .hard_link = true}},
    {"copy into a new name", false, {.rename_noreplace = false, .hard_link = false}},
};

// A file streamed into its pending file and published under a name not yet
// taken, in every way, never over an entry or through a planted link.
TEST(PendingCreate, EveryWayPublishesOnlyUnderAFreeName) {
    const Umask umask(022);
    const std::string content = binary_content(300'000);
    for (const CreateWay& way : kCreateWays) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        write_file(dir / "taken", "theirs");
        write_file(dir / "victim", "intact");
        ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
        auto pending =
            platform::file_detail::open_create_using(dir.path(), ".part-", way.unnamed, way.ways);
        ASSERT_TRUE(pending);
        struct stat st {};
        ASSERT_EQ(::fstat(pending->descriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(pending->temporary_path().empty(), way.unnamed);
        ASSERT_EQ(::write(pending->descriptor(), content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ASSERT_TRUE(pending->finish());
        EXPECT_EQ(folder_entries(dir.path()).size(), way.unnamed ? 3u : 4u);
        for (const char* name : {"taken", "link"}) {
            auto published = pending->publish(dir / name);
            ASSERT_FALSE(published) << " over " << name;
            EXPECT_TRUE(published.error().already_exists());
        }
        ASSERT_TRUE(pending->publish(dir / "free"));
        EXPECT_EQ(read_file(dir / "free"), content);
        EXPECT_EQ(mode_of(dir / "free"), 0600);
        EXPECT_EQ(read_file(dir / "taken"), "theirs");
        EXPECT_EQ(read_file(dir / "victim"), "intact");
        EXPECT_THAT(folder_entries(dir.path()),
                    UnorderedElementsAre("taken", "victim", "link", "free"));
    }
}

TEST(PendingCreate, DroppedUnpublishedLeavesNothing) {
    for (const CreateWay& way : kCreateWays) {
        TempDir dir;
        {
            auto pending = platform::file_detail::open_create_using(dir.path(), ".part-",
                                                                    way.unnamed, way.ways);
            ASSERT_TRUE(pending) << way.name;
            ASSERT_EQ(::write(pending->descriptor(), "x", 1), 1);
            ASSERT_TRUE(pending->finish()) << way.name;
        }
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << way.name;
    }
}

// A stop signal removes the named part files under way (of a replacement
// and of a new file), however many came and went before, and the process
// still ends by that signal.
TEST(StopSignals, RemoveThePartFilesUnderWayAndEndTheProcessByTheSignal) {
    // The child is forked, so that it writes into this test's folder; each
    // test runs in a process of its own, with no other thread to fork beside.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        TempDir dir;
        const fs::path kept = fs::path(dir.path()) / "kept.sql";
        const fs::path saved = fs::path(dir.path()) / "saved.json";
        write_file(kept.string(), "the older dump");
        EXPECT_EXIT(
            {
                platform::remove_temporary_files_on_stop_signals();
                // More of them than the registry has places: each one's
                // place is given back when its file goes or is renamed.
                for (int i = 0; i < 200; ++i) {
                    auto replaced = platform::file_detail::open_replace_using(saved, {}, false);
                    auto created =
                        platform::file_detail::open_create_using(dir.path(), ".part-", false, {});
                    if (!replaced || !created || !replaced->write(as_bytes("{}")) ||
                        (i % 2 == 0 && !replaced->commit())) {
                        std::_Exit(2);
                    }
                }
                auto replacing = platform::file_detail::open_replace_using(kept, {}, false);
                auto creating =
                    platform::file_detail::open_create_using(dir.path(), ".part-", false, {});
                if (!replacing || !creating || !replacing->write(as_bytes("half a dump")) ||
                    folder_entries(dir.path()).size() != 4) {
                    std::_Exit(3);
                }
                ::raise(signal);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_THAT(folder_entries(dir.path()), UnorderedElementsAre("kept.sql", "saved.json"));
        EXPECT_EQ(read_file(kept.string()), "the older dump");
    }
}

// What a flush meets: a regular file, a pipe (nothing to flush, nothing to
// lose) and no descriptor at all (EBADF).
struct FlushTargets {
    struct Case {
        const char* what;
        int fd;
        int error;  // of the flushes that fail; 0: none
    };

    FlushTargets() {
        file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::pipe(pipe_ends), 0);
    }
    ~FlushTargets() {
        ::close(file);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
    }
    std::vector<Case> cases() const {
        return {
            {"a regular file", file, 0}, {"a pipe", pipe_ends[1], 0}, {"no descriptor", -1, EBADF}};
    }
    // Writes "abc" when the case is the file.
    void write_to(int fd) const {
        if (fd == file) {
            EXPECT_EQ(::write(file, "abc", 3), 3);
        }
    }

    TempDir dir;
    std::string path = dir.path() + "/data";
    int file = -1;
    int pipe_ends[2] = {-1, -1};
};

// A flush's outcome: success, or a failure with `error` (0: success).
void expect_outcome(const platform::OsStatus& status, int error) {
    if (error == 0) {
        EXPECT_TRUE(status);
    } else {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, error);
    }
}

// A flush that fails is told to every later call: the system tells a lost
// write to one flush only, so the closing sync may never hear of it.
TEST(BackgroundFlush, TellsAFailedFlushToEveryLaterCall) {
    FlushTargets targets;
    for (const FlushTargets::Case& c : targets.cases()) {
        SCOPED_TRACE(c.what);
        platform::BackgroundFlush flush(c.fd);
        for (int round = 0; round < 3; ++round) {
            targets.write_to(c.fd);
            expect_outcome(flush.request(), round == 0 ? 0 : c.error);
            expect_outcome(flush.wait(), c.error);
        }
    }
    EXPECT_EQ(read_file(targets.path), "abcabcabc");
}

// A stream's end fails when a flush on its way or its last one fails.
TEST(StreamedToDisk, EndsWithTheFailureOfAnyFlush) {
    FlushTargets targets;
    for (const FlushTargets::Case& c : targets.cases()) {
        SCOPED_TRACE(c.what);
        // Writeback every 2 bytes, a flush every 4.
        platform::StreamedToDisk disk(c.fd, 2, 4);
        std::uint64_t end = 0;
        for (int step = 0; step < 4; ++step) {
            targets.write_to(c.fd);
            end += 3;
            auto handed = disk.wrote_up_to(end);
            // A size patched in place, behind the end, starts nothing.
            auto patched = disk.wrote_up_to(1);
            if (c.error == 0) {
                EXPECT_TRUE(handed) << "step " << step;
                EXPECT_TRUE(patched) << "step " << step;
            }
        }
        expect_outcome(disk.finish(), c.error);
    }
    EXPECT_EQ(read_file(targets.path), "abcabcabcabc");
}

TEST(ReadWholeFile, ReadsEveryByteOrNamesTheFailure) {
    TempDir dir;
    const std::string big = binary_content(200'003);
    write_file(dir / "big.bin", big);
    write_file(dir / "empty", "");
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);

    auto read = platform::read_whole_file(dir / "big.bin");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, big);
    read = platform::read_whole_file(dir / "empty");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "");

    struct Case {
        std::string name;
        std::string text;
        bool not_found;
    } failures[] = {
        {"missing.sql", "No such file or directory (os error 2)", true},
        {"folder", "Is a directory (os error 21)", false},
        {"big.bin/inside", "Not a directory (os error 20)", false},
    };
    for (const Case& c : failures) {
        auto failed = platform::read_whole_file(dir / c.name);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().text_with_code(), c.text);
        EXPECT_EQ(failed.error().not_found(), c.not_found) << c.name;
    }
}

TEST(CreateFolder, MakesTheExactModeAndTellsAnExistingEntry) {
    const Umask umask(077);
    TempDir dir;
    auto made = platform::create_folder(dir / "private", 0750);
    ASSERT_TRUE(made);
    EXPECT_TRUE(*made);
    EXPECT_EQ(mode_of(dir / "private"), 0750);

    ASSERT_EQ(::chmod((dir / "private").c_str(), 0755), 0);
    made = platform::create_folder(dir / "private", 0700);
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_EQ(mode_of(dir / "private"), 0755) << "an existing folder is left as it is";

    made = platform::create_folder(dir / "missing/private", 0700);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().not_found());
}

TEST(LockFile, IsPrivateAndHeldUntilItsFileEnds) {
    TempDir dir;
    const std::string path = dir / ".lock";
    auto lock = platform::lock_file(path);
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_EQ(mode_of(path), 0600);

    // Another open file of the same process is refused while the lock is held.
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    *lock = platform::File();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    auto path = platform::executable_path();
    ASSERT_TRUE(path);
    // The name this process was started by, as the kernel handed it over.
    const char* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    ASSERT_NE(started_as, nullptr);
    EXPECT_EQ(*path, fs::canonical(started_as));
    EXPECT_EQ(path->filename(), "test_platform");
}

}  // namespace
