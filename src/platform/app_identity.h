#pragma once
// Facts of this build that the window shell's updater and the service
// client's update check must agree on.

#include <string_view>

namespace platform {

inline constexpr std::string_view kAppVersion = "0.1.6";

// Key of this build's package in the update manifest's `platforms` object.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

}  // namespace platform
