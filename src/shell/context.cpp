/*
 * Assembles the fixed settings of the shell into one shared AppContext: the main window, the
 * policy text, the embedded assets and the updater's address and key. The policy is stored without
 * script hashes, which policy_with_script_hashes can add later.
 */
#include "shell/context.h"

namespace shell {

std::shared_ptr<AppContext> generate_context() {
    auto context = std::make_shared<AppContext>();
    context->identity = kIdentity;

    WindowSettings main;
    main.label = "main";
    main.content = "index.html";
    main.title = "Tessarond SQL";
    main.width = 1440;
    main.height = 900;
    main.min_width = 1100;
    main.min_height = 700;
    main.centred = true;
    // The front end draws its own title bar with drag region and buttons.
    main.decorations = false;
    context->windows.push_back(std::move(main));

    context->content_security_policy = base_content_security_policy();
    // Permissions and assets are kept as plain pointers, so the context does not own these tables
    // and they must outlive it.
    context->permissions = &permission_table();
    context->assets = &generated::embedded_assets();
    context->default_icon = generated::default_window_icon();
    context->updater.endpoints = {std::string("https://") + TESSAROND_SERVICE_DOMAIN +
                                  "/api/app/sql/update/latest"};
    context->updater.public_key = TESSAROND_UPDATER_PUBKEY;
    return context;
}

}  // namespace shell
