#pragma once
// Creating the window "main" with its web view (main thread only).

#include <string>

#include "shell/runtime.h"
#include "util/result.h"

namespace shell {

struct WindowHooks {
    void (*on_request)(WebKitURISchemeRequest*, gpointer);
    void (*on_message)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    std::string script;  // injected at document start in the top frame
};

util::Status create_main_window(Runtime& rt, const WindowHooks& hooks);

// The address that the shell's `open` hands to the system's handler must
// match this pattern.
bool may_open_externally(std::string_view address);

// Opens an address with the system's handler.
util::Status open_externally(const std::string& address);

}  // namespace shell
