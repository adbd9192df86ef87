#pragma once
// Serving the embedded front end: key lookup with the single-page fallbacks,
// Brotli decompression per request, content types and the page's policy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets_table.h"

namespace shell {

// The decompressed bytes of exactly this key, or nothing when the key is not
// in the table or its stream does not decompress to its recorded size.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view key);

struct ServedAsset {
    std::string key;  // the key actually served
    std::string bytes;
};

// Resolves a request path, already percent-decoded (nothing when the escapes
// were invalid): "" and "/" mean "/index.html"; a missing key is tried again
// with ".html", then "/index.html" appended, and finally "/index.html" itself
// is served. Nothing only when the table lacks "/index.html" too.
std::optional<ServedAsset> resolve_asset(const AssetTable& table,
                                         std::optional<std::string_view> path);

// The Content-Type of a key, from its extension alone.
std::string_view content_type_for(std::string_view key);

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type always among them
    std::string body;
};

// The whole answer to one request for the application's origin. HTML pages
// carry the content security policy (`policy` plus the table's script hashes).
HttpResponse serve_request(const AssetTable& table, std::string_view policy,
                           std::optional<std::string_view> path);

}  // namespace shell

namespace shell {

// The request path with its percent-escapes decoded; nothing when an escape
// is invalid or decodes to NUL.
std::optional<std::string> decode_request_path(const char* raw);

// True when a request address for our scheme names our host.
bool request_host_is_ours(const char* uri);

}  // namespace shell
