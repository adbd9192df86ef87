#include "startup_services.h"

namespace app::startup_services {

void spawn_device_heartbeat() {}

void spawn_startup_update_check() {}

}  // namespace app::startup_services
