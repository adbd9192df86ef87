#include "startup_services.h"

#include "cloud/cloud.h"
#include "device_identity/device_identity.h"
#include "platform/runtime.h"

namespace app::startup_services {

void spawn_device_heartbeat() { device_identity::spawn_device_heartbeat(); }

void spawn_startup_update_check() {
    // The window shell's updater tells the user; this check only reports,
    // and nobody listens at start-up.
    platform::spawn_blocking([] { (void)cloud::check_for_update(); });
}

}  // namespace app::startup_services
