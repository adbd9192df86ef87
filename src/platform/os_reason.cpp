/*
 * Turns an errno value into a short Spanish phrase through one switch, in lower case and without a
 * full stop so that callers can put it after a path and a colon.
 */
#include "platform/os_reason.h"

#include <fmt/format.h>

#include <cerrno>

namespace platform {

std::string os_reason(int code) {
    switch (code) {
        case ENOENT:
            return "no existe";
        case EACCES:
        case EPERM:
            return "permiso denegado";
        case ELOOP:
            return "hay un enlace donde no se admite";
        case ENOTDIR:
            return "una parte de la ruta no es una carpeta";
        case EISDIR:
            return "es una carpeta";
        // Opening a socket, or a device node with no driver behind it, gives these, hence the same
        // words for both.
        case ENXIO:
        case ENODEV:
            return "no es un archivo normal";
        case EROFS:
            return "el sistema de archivos es de solo lectura";
        case ENOSPC:
            return "no queda espacio en el disco";
        case EDQUOT:
            return "se ha superado la cuota de disco";
        case EEXIST:
            return "ya existe";
        case EIO:
            return "error de entrada/salida";
        case EMFILE:
        case ENFILE:
            return "hay demasiados archivos abiertos";
        case ENAMETOOLONG:
            return "el nombre es demasiado largo";
        case EBUSY:
            return "está ocupado";
        // Zero and negative codes land here too: -1 gives "error del sistema -1".
        default:
            return fmt::format("error del sistema {}", code);
    }
}

}  // namespace platform
