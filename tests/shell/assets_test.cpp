// The embedded front end against the real build output in frontend/dist:
// every file is served byte for byte, every script has its hash, and the
// single-page fallbacks answer what the table lacks.

#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "shell/context.h"
#include "shell/csp.h"
#include "support/build_dirs.h"

namespace fs = std::filesystem;

namespace {

// Keys in the embedded table are paths relative to this folder with a slash in front, so kDist /
// "icons" / "mysql.svg" has the key "/icons/mysql.svg".
const fs::path kDist = test_support::source_dir() / "frontend" / "dist";

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, so it shows up later as a mismatch, not as an error here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Key -> bytes of every file of the build output.
std::map<std::string, std::string> dist_files() {
    std::map<std::string, std::string> files;
    // The walk also visits the folders themselves, which have no bytes and are skipped. It throws
    // if kDist does not exist, which is why the fixture checks for the build output first.
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file()) {
            // The generic form uses forward slashes on every platform, as the table's keys do.
            files["/" + fs::relative(entry.path(), kDist).generic_string()] =
                read_file(entry.path());
        }
    }
    return files;
}

// Builds a hash source as a content security policy writes it: the base64 of the raw digest, not
// of its hex form, with the single quotes as part of the text.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The 32 digest bytes become 44 characters, and EVP_EncodeBlock adds a NUL that its return
    // value leaves out, so 45 of the 64 bytes are used.
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)) + "'";
}

// Returns a pointer into the response, so the response must outlive it. The name is compared
// exactly, case included, and null means the header is absent.
const std::string* header(const shell::HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return &value;
    }
    return nullptr;
}

const shell::AssetTable& table() { return shell::generated::embedded_assets(); }

class EmbeddedAssets : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing build or an embedded
    // placeholder is reported once and clearly instead of as many mismatches.
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kDist / "index.html"))
            << "build the front end first (npm run build)";
        ASSERT_FALSE(table().placeholder)
            << "the program embeds the placeholder page, not the front end";
    }
};

TEST_F(EmbeddedAssets, EveryFileOfTheBuildIsServedByteForByte) {
    const auto files = dist_files();
    // The loop below finds files that the table lacks; the equal counts rule out entries that the
    // build does not have.
    ASSERT_EQ(table().entries.size(), files.size());
    for (const auto& [key, bytes] : files) {
        auto loaded = shell::load_asset(table(), key);
        ASSERT_TRUE(loaded.has_value()) << key;
        EXPECT_EQ(*loaded, bytes) << key;
    }
}

TEST_F(EmbeddedAssets, ScriptHashListHasExactlyOneHashPerScript) {
    // A multiset ignores order but keeps repeats: two scripts with the same bytes must yield two
    // equal hashes in the table.
    std::multiset<std::string> expected;
    for (const auto& [key, bytes] : dist_files()) {
        if (key.ends_with(".js")) expected.insert(sha256_source(bytes));
    }
    std::multiset<std::string> actual(table().script_hashes.begin(), table().script_hashes.end());
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(actual, expected);
    for (const auto& hash : actual) {
        // The quotes and prefix take 9 characters and the base64 44, so each entry has 53. As 32
        // bytes are ten groups of three and two left over, the base64 ends in exactly one '=',
        // which stands just before the closing quote.
        EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44) << hash;
        EXPECT_EQ(hash[hash.size() - 2], '=') << hash;
    }
}

// The byte comparison cannot notice a file that is gone from both the build and the table. These
// names are therefore spelled out here.
TEST_F(EmbeddedAssets, FixedNamesOfThePageAndPicturesArePresent) {
    for (const char* key :
         {"/index.html", "/app-logo.jpg", "/tessarond-logo.svg", "/tessarond-logo2.svg",
          "/icons/mysql.svg", "/icons/postgresql.svg", "/icons/sqlite.svg"}) {
        EXPECT_TRUE(shell::load_asset(table(), key).has_value()) << key;
    }
}

TEST_F(EmbeddedAssets, RequestsResolveWithTheSinglePageFallbacks) {
    const std::string index = read_file(kDist / "index.html");
    const std::string mysql_svg = read_file(kDist / "icons" / "mysql.svg");
    struct Case {
        const char* raw_path;  // as the web view hands it over, escapes included
        const char* served_key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},  // + ".html"
        {"/settings", "/index.html"},
        {"/ICONS/MYSQL.SVG", "/index.html"},  // keys are compared exactly
        {"/icons/mysql.svg", "/icons/mysql.svg"},
        {"/icons/mysql%2Esvg", "/icons/mysql.svg"},
        {"/icons/mysql.svg%00", "/index.html"},  // NUL escape: no key at all
        {"/icons/%zz", "/index.html"},           // broken escape
        {"/icons", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        // A path that cannot be decoded leaves the optional unset, which is not the same input as
        // an empty path; both must end at the page. The decoded value is kept in its own variable
        // because the path handed on is only a view.
        auto decoded = shell::decode_request_path(c.raw_path);
        std::optional<std::string_view> path;
        if (decoded) path = *decoded;
        auto served = shell::resolve_asset(table(), path);
        ASSERT_TRUE(served.has_value()) << c.raw_path;
        EXPECT_EQ(served->key, c.served_key) << c.raw_path;
        // The cases lead to just two files, so this picks between two expected contents. A case
        // that serves a third file needs a change here too.
        EXPECT_EQ(served->bytes,
                  std::string_view(c.served_key) == "/index.html" ? index : mysql_svg)
            << c.raw_path;
    }
}

TEST_F(EmbeddedAssets, HtmlCarriesThePolicyAndOtherFilesDoNot) {
    const auto files = dist_files();
    const std::string policy = shell::base_content_security_policy();
    // "/settings" names no file, so this also shows that a page served as a fallback gets the same
    // status, type and policy as one asked for directly.
    for (const char* path : {"", "/", "/settings"}) {
        auto response = shell::serve_request(table(), policy, std::string_view(path));
        EXPECT_EQ(response.status, 200);
        ASSERT_NE(header(response, "Content-Type"), nullptr);
        EXPECT_EQ(*header(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(header(response, "Content-Security-Policy"), nullptr) << path;
        EXPECT_EQ(response.body, files.at("/index.html"));
    }
    for (const auto& [key, bytes] : files) {
        // The policy belongs on HTML alone, so HTML files are left out of the check that it is
        // absent.
        if (key.ends_with(".html")) continue;
        auto response = shell::serve_request(table(), policy, std::string_view(key));
        EXPECT_EQ(header(response, "Content-Security-Policy"), nullptr) << key;
        ASSERT_NE(header(response, "Content-Type"), nullptr) << key;
        EXPECT_EQ(*header(response, "Content-Type"), shell::content_type_for(key)) << key;
        EXPECT_EQ(response.body, bytes) << key;
    }
}

// The extension is what follows the dot in the last path segment, in either case: "/a.JPEG" counts
// as a JPEG picture, while "/dir.js/file" has none. Unlisted extensions such as ".wasm" get the
// general binary type.
TEST(AssetContentTypes, FollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/icons/mysql.svg", "image/svg+xml"},
        {"/app-logo.jpg", "image/jpeg"},
        {"/a.JPEG", "image/jpeg"},
        {"/assets/codicon-x.ttf", "application/font-sfnt"},
        {"/a.png", "image/png"},
        {"/a.woff2", "font/woff2"},
        {"/a.json", "application/json"},
        {"/a.wasm", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::content_type_for(key), type) << key;
}

// A table with a broken stream: the broken entry counts as missing, so its
// request is answered by the page.
TEST(AssetFallbacks, CorruptStreamCountsAsMissing) {
    auto compress = [](const std::string& raw) {
        std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
        // Goes in as the room available and comes back as the length written, to which the buffer
        // is then cut.
        size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                          reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data())));
        out.resize(size);
        return out;
    };
    const std::string page = "<!doctype html><p>page</p>";
    const std::string script = "console.log('broken one');";
    std::string blob = compress(page);
    std::string broken = compress(script);
    // The stream is damaged in two ways, by a changed byte in the middle and a missing last byte.
    // Both happen before its size is used below, so the entry covers only its own bytes and not
    // the start of the next stream.
    broken[broken.size() / 2] ^= 0x5a;
    broken.resize(broken.size() - 1);
    const std::string good_script = compress(script);
    // Each offset is the blob's length just before the append. The page lies at 0, so its
    // compressed length equals broken_at.
    const size_t broken_at = blob.size();
    blob += broken;
    const size_t good_at = blob.size();
    blob += good_script;
    // Each entry holds the key, the offset in the blob, the compressed size and the size after
    // decompression.
    const shell::AssetEntry entries[] = {
        {"/assets/broken.js", broken_at, broken.size(), script.size()},
        {"/assets/good.js", good_at, good_script.size(), script.size()},
        // A recorded size that does not match the stream is as bad.
        {"/assets/wrong-size.js", good_at, good_script.size(), script.size() - 1},
        {"/index.html", 0, broken_at, page.size()},
    };
    // The table points into the blob, so it is built after the last append, as growing the string
    // may move its bytes. The blob and the entries must outlive it.
    const shell::AssetTable fixture{
        entries, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), {}, false};
    EXPECT_EQ(shell::load_asset(fixture, "/assets/good.js"), script);
    EXPECT_FALSE(shell::load_asset(fixture, "/assets/broken.js").has_value());
    EXPECT_FALSE(shell::load_asset(fixture, "/assets/wrong-size.js").has_value());
    for (const char* key : {"/assets/broken.js", "/assets/wrong-size.js"}) {
        auto served = shell::resolve_asset(fixture, std::string_view(key));
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(served->bytes, page);
    }
}

// Scheme and host must match as a whole: a port, a user part or a longer host that merely begins
// with "localhost" is refused, and so is a null address.
TEST(AssetRequests, OnlyOurHostIsServed) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true},       {"app://localhost/", true},
        {"app://localhost:8080/index.html", false}, {"app://user@localhost/index.html", false},
        {"app://evil.example/index.html", false},   {"app://localhost.evil/index.html", false},
        {"https://localhost/index.html", false},    {"not a uri", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(shell::request_host_is_ours(uri), ours) << uri;
    EXPECT_FALSE(shell::request_host_is_ours(nullptr));
}

}  // namespace
