#pragma once
// The session as its file holds it (private to storage): the token and the
// profile in their encrypted forms, or the token of an older version in clear.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace storage {

struct StoredDesktopSession {
    std::optional<std::string> api_token;
    std::optional<std::string> api_token_enc;
    std::optional<std::string> profile_enc;
    std::uint64_t expires_at = 0;
};

util::Result<StoredDesktopSession> read_stored_session(const util::Json& value);

}  // namespace storage
