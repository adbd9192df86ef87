#pragma once
// The updater plug-in: reading the update manifest, checking the package's
// signature (the format of the minisign tool: Ed25519, plain or over a
// BLAKE2b-512 digest, with a signed trusted comment) and swapping the
// installed program for the new one in one step.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace shell::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// Strict semantic version "1.2.3", "1.2.3-beta.1", "1.2.3+build".
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: <0, 0, >0.
int compare_versions(const Version& a, const Version& b);

// RFC 3339 date-time ("2024-05-01T10:00:00Z", "…T10:00:00.5+02:00").
bool is_rfc3339(std::string_view text);

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::string notes;
    std::string url;
    std::string signature;
};

// Reads the manifest and keeps the entry of `platform`. Answers nothing when
// the offered version is not newer than `current`.
util::Result<std::optional<UpdateOffer>> read_manifest(std::string_view text,
                                                       std::string_view current,
                                                       std::string_view platform);

// What the page receives from the check: the offer without its address and
// signature, or null.
util::Json offer_json(const UpdateOffer& offer);

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// `text` is the standard base64 of the two-line public-key text.
util::Result<PublicKey> parse_public_key(std::string_view text);

// `signature` is the standard base64 of the four-line signature text.
util::Status verify_signature(const PublicKey& key, std::span<const std::uint8_t> data,
                              std::string_view signature);

// The file that marks a folder as the program's own install folder. The
// install step writes it beside the program and its resources/, and every
// update package holds it: an update swaps the whole folder, so it must
// never be a folder the program shares with other files (~/bin, a build
// folder).
inline constexpr std::string_view kInstallMarker = ".tessarond-install";

// Fails, with what to do instead, when `install_dir` holds no marker.
util::Status check_install_folder(const std::filesystem::path& install_dir);

// Unpacks `package` (a .tar.gz of the install folder) beside `install_dir`,
// checks that it holds `program` and the marker, swaps it with `install_dir`
// in one rename and removes the old copy. Only a marked install folder is
// updated. On any failure the installed program is untouched.
util::Status install_package(const std::filesystem::path& install_dir, std::string_view program,
                             std::span<const std::uint8_t> package);

// Network side: fetches the manifest from the first endpoint and reads it.
util::Result<std::optional<UpdateOffer>> check(const std::vector<std::string>& endpoints,
                                               std::string_view current, std::string_view platform);
// Downloads the package of `offer`.
util::Result<std::vector<std::uint8_t>> download(const UpdateOffer& offer);

}  // namespace shell::updater
