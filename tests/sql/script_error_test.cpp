// The user's text of a script's failure, with and without the open
// transaction that the run rolled back.
#include "sql/script_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The message a user reads is pinned word for word, including its Spanish text and line breaks. A
// script of one statement gives the bare error, without position or line. In a longer script the
// text names the position, and from the second statement on it adds how many ran before: {4, 4, 9}
// gives 4 - 1 = 3 "anteriores". An undone transaction is a sentence of its own when nothing ran
// before, and otherwise joins that count with "pero".
TEST(StatementFailureText, SaysWhereTheScriptStoppedAndWhatWasUndone) {
    struct Case {
        const char* what;
        // Position, number of statements and line, in that order: {2, 4, 5} reads "sentencia 2 de
        // 4 (línea 5)".
        sql::FailedStatement failed;
        bool rolled_back;
        std::string text;
    };
    const Case cases[] = {
        {"one statement", {1, 1, 3}, false, "boom"},
        {"one statement, its transaction undone",
         {1, 1, 3},
         true,
         "boom\nLa transacción abierta se deshizo."},
        {"the first of several", {1, 4, 2}, false, "Error en la sentencia 1 de 4 (línea 2): boom"},
        {"the first of several, a transaction it opened undone",
         {1, 4, 2},
         true,
         "Error en la sentencia 1 de 4 (línea 2): boom\nLa transacción abierta se deshizo."},
        {"the second",
         {2, 4, 5},
         false,
         "Error en la sentencia 2 de 4 (línea 5): boom\nLa anterior se ejecutó."},
        {"the second, undone",
         {2, 4, 5},
         true,
         "Error en la sentencia 2 de 4 (línea 5): boom\nLa anterior se ejecutó, pero la "
         "transacción abierta se deshizo."},
        {"a later one",
         {4, 4, 9},
         false,
         "Error en la sentencia 4 de 4 (línea 9): boom\nLas 3 anteriores se ejecutaron."},
        {"a later one, undone",
         {4, 4, 9},
         true,
         "Error en la sentencia 4 de 4 (línea 9): boom\nLas 3 anteriores se ejecutaron, pero la "
         "transacción abierta se deshizo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sql::statement_failure_text(c.failed, "boom", c.rolled_back), c.text);
    }
    // The same sentence can be appended to a message that comes from no script position, on a new
    // line after it.
    EXPECT_EQ(sql::with_transaction_undone("La consulta superó el tiempo límite (1s)."),
              "La consulta superó el tiempo límite (1s).\nLa transacción abierta se deshizo.");
}

}  // namespace
