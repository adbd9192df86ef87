#pragma once
// SQLite files: one shared, lock-guarded connection per open file.

#include <memory>
#include <string>

namespace sqlite {

struct SqliteConnection;

// The file's path and the shared connection; the connection closes with the
// last copy of the handle.
struct SqliteHandle {
    std::string path;
    std::shared_ptr<SqliteConnection> connection;
};

}  // namespace sqlite
