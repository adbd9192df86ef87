// The asset lookup of the application's origin: the request path's
// percent-decoding, the key lookup with its single-page fallbacks, the
// answer, and the host check of a request address.
//
// Input: a request path as the web view hands it over (up to a NUL byte),
// also read as a whole request address.
// Properties:
//  - decoding leaves no NUL byte and leaves a path without "%" unchanged;
//  - what is served is always an entry that decompresses, byte for byte,
//    and the page itself when the path names no such entry; a path that
//    names one (with or without its leading "/") gets exactly that entry;
//  - the answer's type follows the served key, and pages carry the policy;
//  - an address counted as ours is one of our scheme.

#include "shell/assets.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

// A small table like the generated one: sorted keys, one blob of Brotli
// streams, each entry's bytes being its own key; "/broken.js" does not
// decompress to its recorded size and is never served.
struct Table {
    std::vector<std::string> keys;
    std::vector<shell::AssetEntry> entries;
    std::string blob;
    shell::AssetTable table;
};

const Table& table() {
    static const Table* built = [] {
        auto* t = new Table;
        t->keys = {"/about.html",      "/assets/app-1a2b.js", "/assets/style.css", "/broken.js",
                   "/docs/index.html", "/fonts/a b.woff2",    "/index.html",       "/logo.svg"};
        std::sort(t->keys.begin(), t->keys.end());
        for (const std::string& key : t->keys) {
            std::string out(BrotliEncoderMaxCompressedSize(key.size()) + 16, '\0');
            std::size_t out_size = out.size();
            const bool compressed = BrotliEncoderCompress(
                BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, key.size(),
                reinterpret_cast<const std::uint8_t*>(key.data()), &out_size,
                reinterpret_cast<std::uint8_t*>(out.data()));
            FUZZ_CHECK(compressed, "compressing {}", key);
            out.resize(out_size);
            const std::size_t raw_size = key == "/broken.js" ? key.size() + 1 : key.size();
            t->entries.push_back({key, t->blob.size(), out.size(), raw_size});
            t->blob += out;
        }
        t->table = {t->entries,
                    reinterpret_cast<const unsigned char*>(t->blob.data()),
                    t->blob.size(),
                    {},
                    false};
        return t;
    }();
    return *built;
}

bool served_key(std::string_view key) {
    const auto& keys = table().keys;
    return key != "/broken.js" && std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string lower_extension(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(key.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void check_path(const std::string& raw) {
    const std::optional<std::string> decoded = shell::decode_request_path(raw.c_str());
    if (decoded) {
        FUZZ_CHECK(decoded->find('\0') == std::string::npos, "NUL decoded from {}",
                   fuzz::shown(raw));
        if (raw.find('%') == std::string::npos)
            FUZZ_CHECK(*decoded == raw, "{} decoded as {}", fuzz::shown(raw),
                       fuzz::shown(*decoded));
    }
    const std::optional<std::string_view> path =
        decoded ? std::optional<std::string_view>(*decoded) : std::nullopt;

    const auto served = shell::resolve_asset(table().table, path);
    FUZZ_CHECK(served.has_value(), "nothing served for {}", fuzz::shown(raw));
    FUZZ_CHECK(served_key(served->key) && served->bytes == served->key, "{} served {} as {}",
               fuzz::shown(raw), served->key, fuzz::shown(served->bytes));
    if (path) {
        std::string_view named = *path;
        if (named.starts_with('/')) named.remove_prefix(1);
        const std::string key = "/" + std::string(named);
        if (!named.empty() && served_key(key)) {
            FUZZ_CHECK(served->key == key, "{} names {} but {} is served", fuzz::shown(raw), key,
                       served->key);
        }
    }

    const shell::HttpResponse response =
        shell::serve_request(table().table, "default-src 'self'", path);
    FUZZ_CHECK(response.status == 200 && response.body == served->key, "answer to {}",
               fuzz::shown(raw));
    std::map<std::string, std::string> headers(response.headers.begin(), response.headers.end());
    const std::string ext = lower_extension(served->key);
    FUZZ_CHECK(headers["Content-Type"] == shell::content_type_for(served->key), "type of {}: {}",
               served->key, headers["Content-Type"]);
    FUZZ_CHECK((ext == "html") == headers.contains("Content-Security-Policy"),
               "policy header of {}", served->key);
}

void check_address(const std::string& uri) {
    if (!shell::request_host_is_ours(uri.c_str())) return;
    std::string scheme = uri.substr(0, 6);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(scheme == "app://", "{} counted as ours", fuzz::shown(uri));
}

}  // namespace

FUZZ_TARGET {
    // The web view hands the path over as a C string.
    const std::string_view input = fuzz::text_of(data, size);
    const std::string raw(input.substr(0, input.find('\0')));
    check_path(raw);
    check_address(raw);
    return 0;
}
