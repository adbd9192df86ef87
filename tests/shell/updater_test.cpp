// The updater: manifest reading, version order, signatures made by the real
// signing tool with throw-away keys, and the atomic swap of the install folder.

#include "shell/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "support/invoke_process.h"
#include "util/base64.h"

namespace fs = std::filesystem;
namespace up = shell::updater;

namespace {

// Exercises the updater's steps one by one: version order, dates, the manifest, package signatures
// and the swap of the install folder. The free helpers move raw bytes between strings and files
// and run shell commands, which the two fixtures use to make real input with minisign and tar
// inside a temporary folder. The signature fixture signs one package with either of two keys and
// hands the texts to the parser and verifier. The install fixture lays out an old program, packs
// new ones, and looks afterwards at the folder and at what was left beside it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The parent folder must exist already, because an ofstream does
// not create folders.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The braces pick the vector's iterator-pair constructor, so the result is a copy of the text, one
// element for each byte, and does not depend on the text afterwards.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// ASSERT_EQ returns from this function alone, so a caller goes on to its next line after a failed
// command. The test is still marked as failed, with the command in the message.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(UpdaterVersions, FollowSemanticVersionPrecedence) {
    // Strictly ascending, because the loops below take the index as the expected order. Numeric
    // parts compare as numbers, so beta.2 comes before beta.11; a numeric part sorts below a word
    // (alpha.1 before alpha.beta); a pre-release sorts below its release.
    const char* ordered[] = {"0.1.5",      "0.1.6-alpha",  "0.1.6-alpha.1", "0.1.6-alpha.beta",
                             "0.1.6-beta", "0.1.6-beta.2", "0.1.6-beta.11", "0.1.6-rc.1",
                             "0.1.6",      "0.1.7",        "0.2.0",         "1.0.0",
                             "10.0.0"};
    // Compares the 13 versions in both directions and with themselves, 169 pairs, so a comparison
    // that is right one way but not when the arguments are swapped is caught.
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            auto a = up::parse_version(ordered[i]);
            auto b = up::parse_version(ordered[j]);
            ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[j];
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(up::compare_versions(*a, *b), expected) << ordered[i] << " vs " << ordered[j];
        }
    }
    // Build metadata is accepted but has no weight in the order, so a rebuild of 0.1.6 equals
    // 0.1.6.
    EXPECT_EQ(
        up::compare_versions(*up::parse_version("0.1.6+build.5"), *up::parse_version("0.1.6")), 0);
    // Leading zeros are refused in the core (01.1.6) and in a numeric pre-release part (0.1.6-01).
    // So are empty parts, a "v" in front and blanks at either end.
    for (const char* bad : {"", "0.1", "0.1.6.1", "v0.1.6", "01.1.6", "0.1.6-", "0.1.6-01",
                            "0.1.6-a..b", "0.1.6+", "0.1.x", " 0.1.6", "0.1.6 "}) {
        EXPECT_FALSE(up::parse_version(bad).has_value()) << bad;
    }
}

TEST(UpdaterDates, AreReadAsRfc3339) {
    // The separator and the zone letter may be lower case, and a space may stand for the T. Second
    // 60 is a leap second, and 29 February exists in 2024.
    for (const char* good :
         {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.123456Z", "2024-05-01t10:00:00z",
          "2024-05-01 10:00:00+02:00", "2024-02-29T23:59:60-11:30"}) {
        EXPECT_TRUE(up::is_rfc3339(good)) << good;
    }
    // Shape alone is not enough: month 13, hour 24 and 29 February 2023 are refused by value. The
    // zone is required, and a numeric offset needs its colon.
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z",
          "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200",
          "2024-05-01T10:00:00Z trailing", "yesterday"}) {
        EXPECT_FALSE(up::is_rfc3339(bad)) << bad;
    }
}

// Pastes its arguments into the JSON without escaping. The version gets its quotes here, but
// pub_date must bring its own, and platform_entry is a "name":{...} member without outer braces.
std::string manifest(std::string_view version, std::string_view platform_entry,
                     std::string_view pub_date = R"("2024-05-01T10:00:00Z")") {
    return std::string(R"({"version":")") + std::string(version) +
           R"(","notes":"Mejoras","pub_date":)" + std::string(pub_date) + R"(,"platforms":{)" +
           std::string(platform_entry) + "}}";
}

TEST(UpdaterManifest, OffersOnlyNewerVersionsForOurPlatform) {
    const std::string ours =
        R"("linux-x86_64":{"url":"https://tessarond.example/pkg.tar.gz","signature":"c2ln"})";
    // The result has two layers: the outer one fails when the manifest is faulty, and the inner
    // one is empty when the manifest is good but has nothing to offer.
    auto offer = up::read_manifest(manifest("0.2.0", ours), "0.1.6", "linux-x86_64");
    ASSERT_TRUE(offer.has_value()) << offer.error().message();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.2.0");
    EXPECT_EQ((*offer)->notes, "Mejoras");
    EXPECT_EQ((*offer)->url, "https://tessarond.example/pkg.tar.gz");
    EXPECT_EQ((*offer)->signature, "c2ln");
    EXPECT_EQ(up::offer_json(**offer),
              util::Json::parse(
                  R"({"version":"0.2.0","currentVersion":"0.1.6","date":"2024-05-01T10:00:00Z",
                                    "body":"Mejoras"})"));

    // Not newer is no error: the call succeeds with an empty offer. 0.1.6+rebuild belongs here
    // because build metadata does not make a version newer.
    for (const char* same_or_older : {"0.1.6", "0.1.5", "0.1.6-beta", "0.1.6+rebuild"}) {
        auto none = up::read_manifest(manifest(same_or_older, ours), "0.1.6", "linux-x86_64");
        ASSERT_TRUE(none.has_value()) << same_or_older;
        EXPECT_FALSE(none->has_value()) << same_or_older;
    }
}

TEST(UpdaterManifest, FaultsNameTheField) {
    const std::string ours = R"("linux-x86_64":{"url":"https://h/p","signature":"s"})";
    // The full message is compared, so each fault must name its own field, platform or value.
    // Every manifest but the last two comes from the helper and differs from a good one in one
    // point.
    const std::pair<std::string, std::string> cases[] = {
        {manifest("0.2.0", ours, R"("next tuesday")"),
         "invalid value for `pub_date`: next tuesday"},
        {manifest("0.2.0", R"("linux-x86_64":{"signature":"s"})"),
         "the `url` field was not set on the updater response"},
        {manifest("0.2.0", R"("linux-x86_64":{"url":"https://h/p"})"),
         "the `signature` field was not set on the updater response"},
        {manifest("0.2.0", R"("windows-x86_64":{"url":"https://h/p","signature":"s"})"),
         "the platform `linux-x86_64` was not found on the updater response"},
        {manifest("0.2.0", R"("linux-x86_64":{"url":"http://h/p","signature":"s"})"),
         "the update package address must be an https address: http://h/p"},
        {manifest("two", ours), "invalid value for `version`: two"},
        {R"({"platforms":{}})", "the `version` field was not set on the updater response"},
        {R"({"version":"0.2.0"})", "the `platforms` field was not set on the updater response"},
    };
    for (const auto& [text, message] : cases) {
        auto result = up::read_manifest(text, "0.1.6", "linux-x86_64");
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().message(), message);
    }
    // A missing url is reported even when the version is not newer.
    auto old = up::read_manifest(manifest("0.1.0", R"("linux-x86_64":{"signature":"s"})"), "0.1.6",
                                 "linux-x86_64");
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().message(), "the `url` field was not set on the updater response");
}

// Throw-away keys and signatures made by Debian's minisign.
class UpdaterSignatures : public ::testing::Test {
protected:
    // A fatal failure during SetUp, even one inside run(), makes gtest skip the test body, so no
    // test works with keys that were not made.
    void SetUp() override {
        ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0)
            << "minisign is needed (scripts/setup)";
        // Key "a" signs the packages; "b" is a second, equally valid key that signed nothing.
        make_key("a");
        make_key("b");
        package = "the new program \x01\x02\x03";
        // minisign signs this file while the tests verify the `package` string, so the two must
        // hold the same bytes.
        write_file(dir / "package.tar.gz", package);
    }

    void make_key(const std::string& name) {
        // -W leaves the secret key without a password, as minisign would otherwise ask for one and
        // stall the test. Output is discarded; a failure shows through the exit status that run()
        // checks.
        run("minisign -G -W -p '" + dir / (name + ".pub") + "' -s '" + dir / (name + ".key") +
            "' >/dev/null 2>&1");
    }

    std::string public_key(const std::string& name) {
        // The updater takes the whole .pub file in base64, comment line included, not just the key
        // line in it.
        return util::base64_encode(read_file(dir / (name + ".pub")));
    }

    // Signs the package with key `name`; `legacy` makes a plain (not pre-hashed) signature.
    std::string sign(const std::string& name, bool legacy,
                     const std::string& comment = "tessarond-sql 0.2.0") {
        const std::string file = dir / "package.tar.gz";
        // Without -l minisign signs a hash of the file, with -l the file itself. The comment goes
        // between single quotes, so it must not contain one.
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + dir / (name + ".key") +
            "' -m '" + file + "' -t '" + comment + "' >/dev/null 2>&1");
        // Each call writes the same .minisig file over the last one, so callers work with the
        // returned text and not with the file.
        return read_file(file + ".minisig");
    }

    test_support::TempDir dir;
    std::string package;
};

TEST_F(UpdaterSignatures, GoodSignaturesVerifyInBothFormats) {
    auto key = up::parse_public_key(public_key("a"));
    ASSERT_TRUE(key.has_value()) << key.error().message();
    for (bool legacy : {false, true}) {
        const std::string signature = util::base64_encode(sign("a", legacy));
        auto verified = up::verify_signature(*key, bytes_of(package), signature);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // read on a verified result.
        EXPECT_TRUE(verified.has_value())
            << (legacy ? "legacy: " : "prehashed: ") << verified.error().message();
    }
}

TEST_F(UpdaterSignatures, TamperedPackagesSignaturesAndForeignKeysFail) {
    auto key = up::parse_public_key(public_key("a"));
    ASSERT_TRUE(key.has_value());
    for (bool legacy : {false, true}) {
        const std::string file = sign("a", legacy);
        const std::string signature = util::base64_encode(file);

        std::string changed = package;
        // Flips the lowest bit of the last byte, 0x03 to 0x02. The length stays the same, so the
        // refusal can only come from the content.
        changed.back() ^= 1;
        EXPECT_FALSE(up::verify_signature(*key, bytes_of(changed), signature).has_value());

        // The trusted comment is covered by the global signature.
        std::string other_comment = file;
        // The position just behind the label, so the "x" lands in the comment's text and the line
        // keeps its form. The package's own signature stays untouched, which is why the error
        // expected below is about the comment.
        const auto at =
            other_comment.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
        other_comment.insert(at, "x");
        auto comment =
            up::verify_signature(*key, bytes_of(package), util::base64_encode(other_comment));
        ASSERT_FALSE(comment.has_value());
        EXPECT_EQ(comment.error().message(),
                  "el comentario de confianza de la firma de la actualización no es válido");

        // A well-formed key with another key id. The mismatch gets its own message, which tells a
        // wrong key apart from a damaged package.
        auto foreign = up::parse_public_key(public_key("b"));
        ASSERT_TRUE(foreign.has_value());
        auto by_other = up::verify_signature(*foreign, bytes_of(package), signature);
        ASSERT_FALSE(by_other.has_value());
        EXPECT_EQ(by_other.error().message(),
                  "la actualización está firmada con otra clave que la del actualizador");

        // The same key id with another key still fails on the signature.
        up::PublicKey forged = *foreign;
        forged.key_id = key->key_id;
        EXPECT_FALSE(up::verify_signature(forged, bytes_of(package), signature).has_value());
    }
    // Unreadable signature text, the empty one included, has to come back as an error value.
    for (const char* junk : {"", "not base64!", "aGVsbG8="}) {
        EXPECT_FALSE(up::verify_signature(*key, bytes_of(package), junk).has_value()) << junk;
    }
}

TEST(UpdaterKeys, TheBuiltInKeyAndBrokenKeys) {
    // The macro has to expand to a base64 key text like the one public_key() builds. A key that
    // cannot be read fails here and not first when a package is verified.
    auto built_in = up::parse_public_key(TESSAROND_TEST_UPDATER_PUBKEY);
    EXPECT_TRUE(built_in.has_value()) << built_in.error().message();
    for (const char* bad : {"", "@@@", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="}) {
        EXPECT_FALSE(up::parse_public_key(bad).has_value()) << bad;
    }
}

class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // The install folder is a child of the temporary one, so whatever an install leaves beside
        // it can be found by listing the parent.
        install = fs::path(dir.path()) / "tessarond-sql";
        fs::create_directories(install / "resources");
        write_file(install / "tessarond-sql", "old program");
        // The program has to be executable, as a package whose program lacks that bit is refused.
        fs::permissions(install / "tessarond-sql", fs::perms::owner_all);
        write_file(install / "resources" / "old.txt", "old");
        // The marker is empty: its presence is what makes this folder one that the updater may
        // replace.
        write_file(install / ".tessarond-install", "");
    }

    // A .tar.gz of a folder made from `files` (path -> content); `exec` paths
    // get the executable bit.
    // Every package holds the install marker unless `marked` is false.
    std::vector<std::uint8_t> package(std::map<std::string, std::string> files,
                                      const std::set<std::string>& exec = {"tessarond-sql"},
                                      bool marked = true) {
        // `files` is taken by value, so the caller's map does not gain the marker. emplace keeps
        // an entry that the caller gave under the same name.
        if (marked) files.emplace(".tessarond-install", "");
        // A fresh folder for each call (src0, src1, ...), so a test that builds several packages
        // does not mix their files.
        const fs::path source = fs::path(dir.path()) / ("src" + std::to_string(counter++));
        for (const auto& [path, content] : files) {
            fs::create_directories((source / path).parent_path());
            write_file(source / path, content);
            if (exec.contains(path)) fs::permissions(source / path, fs::perms::owner_all);
        }
        // With an empty map the loop creates nothing, and tar -C would fail on a missing folder.
        fs::create_directories(source);
        const std::string archive = source.string() + ".tar.gz";
        // The archive is written beside the source folder and not in it, so tar does not pack its
        // own output. Entries are named from ".", as in "./tessarond-sql".
        run("tar -czf '" + archive + "' -C '" + source.string() + "' .");
        const std::string bytes = read_file(archive);
        return {bytes.begin(), bytes.end()};
    }

    // Collects dot names directly beside the install folder. The fixture's own entries
    // (tessarond-sql, src0, src0.tar.gz) have no leading dot, and the marker lies one level
    // deeper, so a name found here comes from the install.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) names.push_back(name);
        }
        return names;
    }

    void expect_old_program_in_place() {
        EXPECT_EQ(read_file(install / "tessarond-sql"), "old program");
        EXPECT_EQ(read_file(install / "resources" / "old.txt"), "old");
        EXPECT_TRUE(leftovers().empty());
    }

    test_support::TempDir dir;
    fs::path install;
    int counter = 0;
};

TEST_F(UpdaterInstall, SwapsTheWholeFolderAndRemovesTheOldCopy) {
    auto status = up::install_package(
        install, "tessarond-sql",
        package({{"tessarond-sql", "new program"}, {"resources/new.txt", "new"}}));
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(read_file(install / "tessarond-sql"), "new program");
    EXPECT_EQ(read_file(install / "resources" / "new.txt"), "new");
    // The package does not hold this file, so its absence shows that the folder was replaced whole
    // and not merged.
    EXPECT_FALSE(fs::exists(install / "resources" / "old.txt"));
    // The executable bit has to survive packing, unpacking and the swap, or the new program could
    // not be started.
    EXPECT_NE(fs::status(install / "tessarond-sql").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterInstall, AFailedInstallLeavesTheOldProgram) {
    // A missing program and one without the executable bit give the same message. The last package
    // is complete but for the marker, which `marked` = false leaves out.
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {package({{"other-program", "x"}}, {"other-program"}),
         "el paquete de la actualización no contiene el programa `tessarond-sql`"},
        {package({{"tessarond-sql", "not executable"}}, {}),
         "el paquete de la actualización no contiene el programa `tessarond-sql`"},
        {bytes_of("this is not a gzip archive"),
         "no se pudo desempaquetar el paquete de la actualización"},
        {package({{"tessarond-sql", "new program"}}, {"tessarond-sql"}, false),
         "el paquete de la actualización no contiene la marca de instalación"},
    };
    for (const auto& [bytes, message] : cases) {
        auto status = up::install_package(install, "tessarond-sql", bytes);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message(), message);
        // Checked after each case, because the cases share one install folder and the next one
        // counts on finding the old program there.
        expect_old_program_in_place();
    }
}

TEST_F(UpdaterInstall, AFolderThatIsNotTheProgramsOwnIsNeverTouched) {
    // The program run from a shared folder (~/bin, a build folder): its
    // neighbours must survive an update attempt.
    fs::remove(install / ".tessarond-install");
    write_file(install / "neighbour.txt", "someone else's");
    // This package does hold the marker, so the refusal comes from the installed folder lacking
    // it.
    auto status =
        up::install_package(install, "tessarond-sql", package({{"tessarond-sql", "new program"}}));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "esta copia del programa no puede actualizarse sola: " + install.string() +
                  " no es una carpeta de instalación propia (no contiene .tessarond-install); "
                  "instala la nueva versión con su instalador");
    EXPECT_EQ(read_file(install / "neighbour.txt"), "someone else's");
    EXPECT_EQ(read_file(install / "tessarond-sql"), "old program");
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
