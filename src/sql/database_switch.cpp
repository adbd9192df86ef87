/*
 * Recognises the MySQL statements that create, drop or select a database, and uses that to keep a
 * script inside one chosen database. mysql_database_statement reads the leading tokens of a
 * statement; the list functions and the StatementsKeptIn stream all judge by its answer.
 * other_databases reports which foreign databases a script names, while the filters drop just
 * those statements. Each statement is judged alone, so what follows a dropped USE is kept.
 */
#include "sql/database_switch.h"

#include <algorithm>

#include "sql/mysql_tokens.h"
#include "util/text.h"

namespace sql {
namespace {

using Token = MysqlToken;
using Lexer = MysqlTokenReader;

// Only an unquoted word can match, so a database called `if` in backticks is still read as a name
// and not as the start of IF EXISTS.
bool is_word(const Token& token, std::string_view word) {
    // `word` is written in capitals.
    return token.kind == Token::Kind::word && util::to_upper_ascii(token.value) == word;
}

bool is_name(const Token& token) {
    return token.kind == Token::Kind::word || token.kind == Token::Kind::quoted_name;
}

// After CREATE or DROP: DATABASE or SCHEMA, the optional IF [NOT] EXISTS, and
// the name.
std::optional<std::string> database_name_after(Lexer& lexer, bool create) {
    Token token = lexer.next();
    if (!is_word(token, "DATABASE") && !is_word(token, "SCHEMA")) return std::nullopt;
    token = lexer.next();
    if (is_word(token, "IF")) {
        // NOT is required after CREATE ... IF and not accepted after DROP ... IF, where EXISTS
        // must come next.
        if (create && !is_word(lexer.next(), "NOT")) return std::nullopt;
        if (!is_word(lexer.next(), "EXISTS")) return std::nullopt;
        token = lexer.next();
    }
    if (!is_name(token)) return std::nullopt;
    return std::move(token.value);
}

}  // namespace

std::string_view database_change_name(DatabaseChange change) {
    switch (change) {
        case DatabaseChange::create:
            return "CREATE DATABASE";
        case DatabaseChange::drop:
            return "DROP DATABASE";
        case DatabaseChange::use:
            break;
    }
    return "USE";
}

// Reading stops at the name, so options after it do not matter: "CREATE DATABASE shop CHARACTER
// SET utf8mb4" gives create and "shop". Other statements, such as "DROP TABLE t", give nothing.
std::optional<DatabaseStatement> mysql_database_statement(std::string_view statement) {
    Lexer lexer(statement);
    const Token first = lexer.next();
    if (is_word(first, "USE")) {
        Token name = lexer.next();
        if (!is_name(name)) return std::nullopt;
        return DatabaseStatement{DatabaseChange::use, std::move(name.value)};
    }
    if (is_word(first, "DROP")) {
        auto name = database_name_after(lexer, false);
        if (!name) return std::nullopt;
        return DatabaseStatement{DatabaseChange::drop, std::move(*name)};
    }
    if (is_word(first, "CREATE")) {
        // MariaDB's CREATE OR REPLACE DATABASE drops the old one first; it
        // still counts as a creation.
        Lexer after_create = lexer;
        // Looking for OR consumes a token. When it is something else, the saved reader is put back
        // so that database_name_after sees DATABASE or SCHEMA itself.
        if (Token token = lexer.next(); is_word(token, "OR")) {
            if (!is_word(lexer.next(), "REPLACE")) return std::nullopt;
        } else {
            lexer = after_create;
        }
        auto name = database_name_after(lexer, true);
        if (!name) return std::nullopt;
        return DatabaseStatement{DatabaseChange::create, std::move(*name)};
    }
    return std::nullopt;
}

// Databases come in order of first mention, each change listed once and sorted by enum value. With
// "shop" chosen, "USE logs; DROP DATABASE logs; USE shop" gives one entry, logs, with two changes.
std::vector<OtherDatabase> other_databases(std::span<const std::string> statements,
                                           std::string_view chosen) {
    std::vector<OtherDatabase> found;
    for (const std::string& statement : statements) {
        auto named = mysql_database_statement(statement);
        // The comparison is exact, so "Shop" counts as another database than "shop".
        if (!named || named->database == chosen) continue;
        auto it = std::ranges::find(found, named->database, &OtherDatabase::database);
        // The name is moved away here; from this point only named->change may be read.
        if (it == found.end()) it = found.insert(found.end(), {std::move(named->database), {}});
        if (std::ranges::find(it->changes, named->change) == it->changes.end()) {
            it->changes.push_back(named->change);
            std::ranges::sort(it->changes);
        }
    }
    return found;
}

namespace {

// Statements that are not recognised answer false and therefore stay in the script.
bool leaves_for_another(std::string_view statement, std::string_view chosen) {
    auto named = mysql_database_statement(statement);
    return named && named->database != chosen;
}

}  // namespace

std::vector<std::string> statements_kept_in(std::vector<std::string> statements,
                                            std::string_view chosen) {
    std::erase_if(statements, [chosen](const std::string& statement) {
        return leaves_for_another(statement, chosen);
    });
    return statements;
}

std::vector<ScriptStatement> statements_kept_in(std::vector<ScriptStatement> statements,
                                                std::string_view chosen) {
    std::erase_if(statements, [chosen](const ScriptStatement& statement) {
        return leaves_for_another(statement.text, chosen);
    });
    return statements;
}

// The source stream is not owned here: it must outlive this object, unless again() has stored it
// in owned_.
StatementsKeptIn::StatementsKeptIn(StatementStream& all, std::string chosen)
    : all_(all), chosen_(std::move(chosen)) {}

// Skips foreign statements until one may stay; an empty optional marks the end of the source and
// is passed on as it is.
util::Result<std::optional<ScriptStatement>> StatementsKeptIn::next() {
    for (;;) {
        TRY_ASSIGN(std::optional<ScriptStatement> statement, all_.next());
        if (!statement || !leaves_for_another(statement->text, chosen_)) return statement;
    }
}

util::Result<std::size_t> StatementsKeptIn::count() {
    // The total is stored only after a full pass, so a pass that fails returns its error and the
    // next call counts afresh.
    if (count_) return *count_;
    // A pass of its own over the same statements; this stream stays where
    // it is.
    const std::unique_ptr<StatementStream> all = all_.again();
    std::size_t kept = 0;
    for (;;) {
        TRY_ASSIGN(const std::optional<ScriptStatement> statement, all->next());
        if (!statement) break;
        if (!leaves_for_another(statement->text, chosen_)) ++kept;
    }
    count_ = kept;
    return kept;
}

std::unique_ptr<StatementStream> StatementsKeptIn::again() const {
    std::unique_ptr<StatementStream> all = all_.again();
    auto out = std::make_unique<StatementsKeptIn>(*all, chosen_);
    // Moving the pointer leaves the stream at the same address, so the reference taken by the
    // constructor stays valid and now lives as long as the new object.
    out->owned_ = std::move(all);
    return out;
}

}  // namespace sql
