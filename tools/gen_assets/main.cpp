// Build step: turns the front end's build output into the program's embedded
// asset table.
//
//   gen_assets DIST_DIR ICON_PNG OUT_CPP OUT_BLOB
//
// Every file under DIST_DIR is Brotli-compressed (quality 11) into OUT_BLOB;
// OUT_CPP holds the sorted table of keys ("/" + relative path), offsets and
// sizes, the SHA-256 source expressions of every ".js" file for the page's
// content security policy, and the 32x32 window icon decoded into raw RGBA.
// When DIST_DIR holds no index.html (the front end was never built) a one-line
// page saying so is embedded instead, so that the rest of the program still
// builds; the build prints a warning.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key;
    std::string raw;
    std::string compressed;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "gen_assets: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) die("cannot write " + temp.string());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) die("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) die("cannot rename " + temp.string() + ": " + ec.message());
}

std::string compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
    if (out.empty()) out.resize(16);
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        die("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& raw) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length)) +
           "'";
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A C++ string literal that holds any bytes (keys are file names).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    return out + "\"";
}

std::vector<unsigned char> decode_icon(const fs::path& png) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (pixbuf == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        die("cannot read icon " + png.string() + ": " + message);
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (width != 32 || height != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        g_object_unref(pixbuf);
        die("the window icon must be a 32x32 image with 8 bits per sample");
    }
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf)
                          ? g_object_ref(pixbuf)
                          : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<unsigned char> out;
    out.reserve(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        out.insert(out.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
    }
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return out;
}

std::vector<Asset> collect(const fs::path& dist, bool& placeholder) {
    std::vector<Asset> assets;
    placeholder = !fs::is_regular_file(dist / "index.html");
    if (placeholder) {
        assets.push_back(
            {"/index.html",
             "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"UTF-8\" />"
             "<title>Tessarond SQL</title></head><body>La interfaz no est\xc3\xa1 compilada: "
             "ejecute <code>npm run build</code> en frontend/ y vuelva a compilar.</body></html>\n",
             {}});
        return assets;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), dist).generic_string();
        assets.push_back({"/" + relative, read_file(entry.path()), {}});
    }
    std::sort(assets.begin(), assets.end(),
              [](const Asset& a, const Asset& b) { return a.key < b.key; });
    return assets;
}

void compress_all(std::vector<Asset>& assets) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < assets.size(); i = next++)
            assets[i].compressed = compress(assets[i].raw);
    };
    const unsigned count =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) die("usage: gen_assets DIST_DIR ICON_PNG OUT_CPP OUT_BLOB");
    const fs::path dist = argv[1];
    const fs::path icon = argv[2];
    const fs::path out_cpp = argv[3];
    const fs::path out_blob = argv[4];

    bool placeholder = false;
    std::vector<Asset> assets = collect(dist, placeholder);
    if (placeholder) {
        std::fprintf(
            stderr, "gen_assets: warning: %s/index.html is missing; embedding a placeholder page\n",
            dist.c_str());
    }
    compress_all(assets);
    const std::vector<unsigned char> icon_rgba = decode_icon(icon);

    std::string blob;
    std::ostringstream table;
    std::ostringstream hashes;
    size_t script_count = 0;
    for (const auto& asset : assets) {
        table << "    {" << literal(asset.key) << ", " << blob.size() << "u, "
              << asset.compressed.size() << "u, " << asset.raw.size() << "u},\n";
        blob += asset.compressed;
        if (ends_with(asset.key, ".js")) {
            hashes << "    " << literal(script_hash(asset.raw)) << ",\n";
            ++script_count;
        }
    }
    const std::string blob_path = fs::absolute(out_blob).string();
    if (blob_path.find_first_of("\"\\\n") != std::string::npos)
        die("unusable build folder path " + blob_path);

    std::ostringstream cpp;
    cpp << "// Generated by tools/gen_assets from the front end's build output. Do not edit.\n"
        << "#include \"shell/assets_table.h\"\n\n"
        << "asm(\".section .rodata.tsq_assets,\\\"a\\\",@progbits\\n\"\n"
        << "    \".global tsq_asset_blob\\n\"\n"
        << "    \".hidden tsq_asset_blob\\n\"\n"
        << "    \"tsq_asset_blob:\\n\"\n"
        << "    \".incbin \\\"" << blob_path << "\\\"\\n\"\n"
        << "    \".byte 0\\n\"\n"
        << "    \".previous\\n\");\n\n"
        << "extern \"C\" const unsigned char tsq_asset_blob[];\n\n"
        << "namespace shell::generated {\n\n"
        << "namespace {\n"
        << "constexpr AssetEntry kEntries[] = {\n"
        << table.str() << "};\n";
    if (script_count > 0) {
        cpp << "constexpr std::string_view kHashes[] = {\n" << hashes.str() << "};\n";
    } else {
        cpp << "constexpr std::span<const std::string_view> kHashes{};\n";
    }
    cpp << "constexpr std::size_t count_scripts() {\n"
        << "    std::size_t n = 0;\n"
        << "    for (const auto& entry : kEntries) n += entry.key.ends_with(\".js\") ? 1 : 0;\n"
        << "    return n;\n"
        << "}\n"
        << "static_assert(std::size(kHashes) == count_scripts(), \"one script hash per .js "
           "asset\");\n"
        << "constexpr unsigned char kIcon[" << icon_rgba.size() << "] = {";
    for (size_t i = 0; i < icon_rgba.size(); ++i) {
        if (i % 16 == 0) cpp << "\n    ";
        cpp << static_cast<unsigned>(icon_rgba[i]) << ",";
    }
    cpp << "\n};\n"
        << "}  // namespace\n\n"
        << "const AssetTable& embedded_assets() {\n"
        << "    static const AssetTable table{kEntries, tsq_asset_blob, " << blob.size()
        << "u, kHashes, " << (placeholder ? "true" : "false") << "};\n"
        << "    return table;\n"
        << "}\n\n"
        << "std::span<const unsigned char, 4096> default_window_icon() { return std::span<const "
           "unsigned char, 4096>(kIcon); }\n\n"
        << "}  // namespace shell::generated\n";

    static_assert(32 * 32 * 4 == 4096);
    write_file(out_blob, blob);
    write_file(out_cpp, cpp.str());
    return 0;
}
