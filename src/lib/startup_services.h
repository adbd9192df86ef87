#pragma once
// The background services that start-up launches, provided by the backup
// service client: the device heartbeat and the update check.

namespace app::startup_services {

// Starts the device heartbeat loop as a detached task.
void spawn_device_heartbeat();

// Starts the one-time update check as a detached task whose answer is dropped.
void spawn_startup_update_check();

}  // namespace app::startup_services
