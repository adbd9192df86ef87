#include "mysql_driver/mysql.h"

namespace mysql_driver {

void init_runtime_paths() {}

}  // namespace mysql_driver
