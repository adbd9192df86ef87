#pragma once
// Saved files of the local data folder. (First version: only what start-up
// and logout need; the saved-connections work fills in the rest.)

#include <filesystem>

#include "util/result.h"

namespace storage {

// Creates the data folder and an empty saved-connections file when missing.
util::Status ensure_connections_file();

// Deletes the session file; every failure, a missing file included, is ignored.
void delete_session_file();

}  // namespace storage
