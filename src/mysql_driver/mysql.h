#pragma once
// MySQL/MariaDB through the client library loaded at run time. (First
// version: only the start-up step; the driver work fills in the rest.)

namespace mysql_driver {

// Registers the folders where the client library may lie; never fails.
void init_runtime_paths();

}  // namespace mysql_driver

namespace mysql_driver {

// The settings of a MySQL/MariaDB connection with its loaded client library.
// It holds no server connection: every operation opens its own.
struct MysqlTarget;

}  // namespace mysql_driver
