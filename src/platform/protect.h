#pragma once
// Data protection for the current user: what keeps the secrets of the saved
// files unreadable to anyone who copies the files but not the user's key.
//
// A blob is AES-256-GCM under a random 256-bit master key of this user:
//   0x01 (format) || nonce (12 bytes) || ciphertext || tag (16 bytes),
// with the format byte as associated data. The master key lives in the
// user's desktop keyring when one answers, else in a 0600 file in a 0700
// folder outside the application's data folder. It is created once by the
// first protect and never replaced; unprotect never creates it. A new key is
// always made in the file first (its exclusive creation decides between
// programs racing) and then moved into the keyring when there is one: stored,
// read back, and only then the file removed. Readers prefer the keyring,
// then the file. The file is read only when it is a regular file of the
// user's own (anything else in its place is refused at once, as a key that
// cannot be read); found open to others, it and its folder are made private
// again, and standard error says so once. Neither guards against programs
// running as the same user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace platform {

// The base folder of one XDG kind: `$<variable>` when it is set to an
// absolute path, else `$HOME/<home_relative>`, else the home folder of the
// password database + "/<home_relative>"; nothing when no home is known.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable,
                                                     std::string_view home_relative);

// `${XDG_DATA_HOME:-~/.local/share}/tessarond-sql/keyring/master.key`
// ("./tessarond-sql/keyring/master.key" when no home is known).
std::filesystem::path master_key_path();

// Protects `data`; creates the master key when there is none yet. A key
// found in the file is moved into the keyring on the way.
util::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data);

// Opens a blob made by `protect` for this user, under the keyring's key or
// the file's (both are tried when they differ). Fails on a missing or
// unreadable key, a wrong format byte, a short blob, and any change to the
// blob (the tag does not verify); no data is released before the tag verifies.
util::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob);

}  // namespace platform
