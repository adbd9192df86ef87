/*
 * Answers requests for the front end out of a table of Brotli streams held in memory.
 * serve_request takes a path that is already decoded, as decode_request_path makes it, lets
 * resolve_asset pick the first key that loads, and builds the headers from that key. The table is
 * only read and nothing is cached, so each request decompresses its asset anew. serve_request does
 * not look at the host; request_host_is_ours is a separate test on the full address.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

#include "shell/csp.h"

namespace shell {
namespace {

// Binary search, so the entries must be sorted by the same byte-wise order that string_view
// compares with; an unsorted table would hide keys that are there. The result points into the
// table's own entries.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    auto it =
        std::lower_bound(table.entries.begin(), table.entries.end(), key,
                         [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
    // "/v1.2/a.js" gives "js".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return key.substr(dot + 1);
}

}  // namespace

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = find_entry(table, key);
    if (entry == nullptr) return std::nullopt;
    // The offset is tested first so that the subtraction cannot wrap. With a blob of 100 bytes and
    // an offset of 90, a stream of 20 is refused because only 10 bytes are left.
    if (entry->offset > table.blob_size ||
        entry->compressed_size > table.blob_size - entry->offset) {
        return std::nullopt;
    }
    // One byte more than the recorded size, so that a stream that is longer
    // than recorded is caught instead of cut short.
    std::string out(entry->raw_size + 1, '\0');
    size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(entry->compressed_size, table.blob + entry->offset,
                                                &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->raw_size) return std::nullopt;
    out.resize(decoded);
    return out;
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table,
                                         std::optional<std::string_view> path) {
    std::vector<std::string> candidates;
    if (path && path->find('\0') == std::string_view::npos) {
        std::string_view p = *path;
        if (p.starts_with('/')) p.remove_prefix(1);
        const std::string key = p.empty() ? std::string("/index.html") : fmt::format("/{}", p);
        // "/docs" is tried as "/docs", "/docs.html" and "/docs/index.html". An entry that fails to
        // decompress counts as missing, so the next candidate gets its turn.
        candidates = {key, key + ".html", key + "/index.html"};
    }
    candidates.emplace_back("/index.html");
    for (const auto& key : candidates) {
        if (auto bytes = load_asset(table, key)) return ServedAsset{key, std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
    std::string ext(extension_of(key));
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F may have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "ttf") return "application/font-sfnt";
    if (ext == "png") return "image/png";
    if (ext == "woff2") return "font/woff2";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

HttpResponse serve_request(const AssetTable& table, std::string_view policy,
                           std::optional<std::string_view> path) {
    HttpResponse response;
    auto asset = resolve_asset(table, path);
    if (!asset) {
        // Only a table without its page gets here.
        response.status = 404;
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        response.body = "not found";
        return response;
    }
    // Typed by the key served, not the path asked for: "/docs" answered from "/docs.html" is HTML
    // and gets the policy.
    const std::string_view type = content_type_for(asset->key);
    response.headers.emplace_back("Content-Type", std::string(type));
    if (type.starts_with("text/html")) {
        response.headers.emplace_back("Content-Security-Policy",
                                      policy_with_script_hashes(policy, table.script_hashes));
    }
    response.body = std::move(asset->bytes);
    return response;
}

}  // namespace shell

#include <glib.h>

#include "shell/context.h"

namespace shell {

std::optional<std::string> decode_request_path(const char* raw) {
    // No path at all counts as an empty one, which resolve_asset turns into "/index.html".
    if (raw == nullptr) return std::string();
    char* decoded = g_uri_unescape_string(raw, nullptr);
    if (decoded == nullptr) return std::nullopt;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

bool request_host_is_ours(const char* uri) {
    if (uri == nullptr) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // An address with an explicit port or user info is refused even when scheme and host match.
    // The strings belong to parsed, so they are compared before it is released.
    const bool ours = scheme != nullptr && host != nullptr && kAppScheme == scheme &&
                      kAppHost == host && g_uri_get_port(parsed) == -1 &&
                      g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

}  // namespace shell
