#include "storage/storage.h"

namespace storage {

util::Status ensure_connections_file() { return {}; }

void delete_session_file() {}

}  // namespace storage
