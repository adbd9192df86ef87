#pragma once
// The background services that start-up launches. The backup-service client
// provides them; until it exists they start nothing.

namespace app::startup_services {

// Starts the device heartbeat loop as a detached task.
void spawn_device_heartbeat();

// Starts the one-time update check as a detached task whose answer is dropped.
void spawn_startup_update_check();

}  // namespace app::startup_services
