/*
 * Builds the Spanish text shown when a statement of a script fails. The wording depends on the
 * statement's place and on whether an open transaction was rolled back.
 */
#include "sql/script_error.h"

#include <fmt/format.h>

namespace sql {

std::string with_transaction_undone(std::string_view text) {
    return fmt::format("{}\n{}", text, kOpenTransactionUndone);
}

std::string statement_failure_text(const FailedStatement& failed, std::string_view error,
                                   bool rolled_back) {
    // A count of 0, as in a default FailedStatement, also takes this path and gets no position
    // prefix.
    if (failed.count <= 1) return rolled_back ? with_transaction_undone(error) : std::string(error);
    std::string text = fmt::format("Error en la sentencia {} de {} (línea {}): {}", failed.index,
                                   failed.count, failed.line, error);
    // The singular needs its own wording. For statement 4 of 6 the branch below reports 3 earlier
    // ones, index - 1.
    if (failed.index == 2) {
        text += rolled_back ? "\nLa anterior se ejecutó, pero la transacción abierta se deshizo."
                            : "\nLa anterior se ejecutó.";
    } else if (failed.index > 2) {
        text += rolled_back ? fmt::format(
                                  "\nLas {} anteriores se ejecutaron, pero la transacción "
                                  "abierta se deshizo.",
                                  failed.index - 1)
                            : fmt::format("\nLas {} anteriores se ejecutaron.", failed.index - 1);
    } else if (rolled_back) {
        // The first statement failed: nothing ran before it, yet the
        // transaction it was part of is gone.
        text = with_transaction_undone(text);
    }
    return text;
}

}  // namespace sql
