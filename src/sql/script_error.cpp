#include "sql/script_error.h"

#include <fmt/format.h>

namespace sql {

std::string statement_failure_text(const FailedStatement& failed, std::string_view error) {
    if (failed.count <= 1) return std::string(error);
    std::string text = fmt::format("Error en la sentencia {} de {} (línea {}): {}", failed.index,
                                   failed.count, failed.line, error);
    if (failed.index == 2) {
        text += "\nLa anterior se ejecutó.";
    } else if (failed.index > 2) {
        text += fmt::format("\nLas {} anteriores se ejecutaron.", failed.index - 1);
    }
    return text;
}

}  // namespace sql
