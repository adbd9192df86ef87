#pragma once
// The shape of the embedded front-end assets, as the build step writes them:
// a sorted table of keys into one blob of Brotli streams, with the script
// hashes of the page's content security policy.

#include <cstddef>
#include <span>
#include <string_view>

namespace shell {

struct AssetEntry {
    std::string_view key;  // "/" + path relative to the build output, exact case
    std::size_t offset;    // of the compressed stream in the blob
    std::size_t compressed_size;
    std::size_t raw_size;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by key
    const unsigned char* blob;
    std::size_t blob_size;
    // "'sha256-<base64>'" for every ".js" entry.
    std::span<const std::string_view> script_hashes;
    // True when the front end had not been built and a stand-in page was embedded.
    bool placeholder;
};

namespace generated {
const AssetTable& embedded_assets();
// 32x32 pixels, 8-bit RGBA, rows from the top.
std::span<const unsigned char, 4096> default_window_icon();
}  // namespace generated

}  // namespace shell
