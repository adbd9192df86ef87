#pragma once
// The application context: every fixed setting the window shell needs to
// create the window, serve the front end and run its plug-ins. Built once by
// generate_context and never changed afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_identity.h"
#include "shell/assets_table.h"
#include "shell/permissions.h"
#include "shell/shell.h"

namespace shell {

struct PackageIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

inline constexpr PackageIdentity kIdentity{
    .product_name = "Tessarond SQL",
    .version = platform::kAppVersion,
    .identifier = "com.tessarond.sql",
    .authors = "Tessarond",
    .description = "Tessarond SQL Client",
    .package_name = "tessarond-sql",
};

using platform::kUpdatePlatformKey;

// The embedded front end is served under this one origin.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct WindowSettings {
    std::string label;
    std::string content;  // path of an embedded asset
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centred = true;
    bool decorations = true;  // the system's title bar and frame
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focused = true;
    bool shadow = true;
    bool zoom_hotkeys = false;
    bool file_drop = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // Standard base64 of the two-line public-key text of the signing tool.
    std::string public_key;
};

struct AppContext {
    PackageIdentity identity;
    std::vector<WindowSettings> windows;
    // The policy before the page's script hashes are added.
    std::string content_security_policy;
    const PermissionTable* permissions = nullptr;
    const AssetTable* assets = nullptr;
    std::span<const unsigned char> default_icon;  // 32x32 RGBA
    UpdaterSettings updater;
};

// The policy text of this build, without script hashes.
std::string base_content_security_policy();

}  // namespace shell
