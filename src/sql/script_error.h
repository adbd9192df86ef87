#pragma once
// The failure of a script run statement by statement, and which statement
// failed, so that the user learns where the script stopped: what ran before
// the failing statement stays applied, what follows it was never sent.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace sql {

// The failing statement: its 1-based place among the script's statements
// and the line of the script where its code begins.
struct FailedStatement {
    std::size_t index = 0;
    std::size_t count = 0;
    std::size_t line = 0;
};

// An engine's error, with the statement that failed when one did (not when
// the connection could not be opened, a setting failed or the run was
// stopped).
class ScriptError : public util::Error {
public:
    ScriptError(util::Error error)
        : util::Error(std::move(error)) {}  // NOLINT: implicit on purpose
    ScriptError(util::Error error, FailedStatement failed)
        : util::Error(std::move(error)), failed_(failed) {}

    const std::optional<FailedStatement>& failed() const { return failed_; }

    // Set when the run ended with a transaction of its own open and the
    // program rolled it back: what ran inside it is not kept.
    bool transaction_rolled_back() const { return transaction_rolled_back_; }
    void set_transaction_rolled_back() { transaction_rolled_back_ = true; }

private:
    std::optional<FailedStatement> failed_;
    bool transaction_rolled_back_ = false;
};

template <typename T>
using ScriptResult = std::expected<T, ScriptError>;

inline std::unexpected<ScriptError> statement_failed(util::Error error, FailedStatement failed) {
    return std::unexpected<ScriptError>(ScriptError(std::move(error), failed));
}

// The user's text of a statement's failure: `error` as it is for a script
// of one statement, otherwise "Error en la sentencia {k} de {n} (línea {L}):
// {error}" and a line on the statements before it that ran. With
// `rolled_back`, that line also says that the open transaction was undone,
// or a line of its own says so where there is no such line.
std::string statement_failure_text(const FailedStatement& failed, std::string_view error,
                                   bool rolled_back = false);

// The line that follows a failure's text (one statement, a time-out, a
// stop) when the run's open transaction was rolled back.
inline constexpr std::string_view kOpenTransactionUndone = "La transacción abierta se deshizo.";

// `text` with kOpenTransactionUndone on a line of its own after it.
std::string with_transaction_undone(std::string_view text);

}  // namespace sql
