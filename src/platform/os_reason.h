#pragma once
// Why the system refused, in the user's words. The system's own texts are
// in English, and these reach the screens.

#include <string>

namespace platform {

// "no existe" for ENOENT, "permiso denegado" for EACCES...; a number the
// list does not know as "error del sistema {code}".
std::string os_reason(int code);

}  // namespace platform
