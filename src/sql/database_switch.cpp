#include "sql/database_switch.h"

#include <algorithm>

#include "util/text.h"

namespace sql {
namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Letters, digits, '_', '$' and every byte of a multi-byte character make up
// a plain name or keyword.
bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Token {
    enum class Kind { end, word, quoted_name, other };
    Kind kind = Kind::end;
    std::string text;  // a word as written, a quoted name without its quotes
};

// Reads a statement one token at a time by the server's lexical rules, as far
// as telling these statements apart needs: comments are skipped, and an
// executable comment's markers are dropped so that its code reads as if
// written without them.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        skip_blanks_and_comments();
        if (at_ >= s_.size()) return {};
        const char c = s_[at_];
        if (c == '`' || c == '"') return quoted(c);
        if (is_word_byte(static_cast<unsigned char>(c))) {
            const std::size_t start = at_;
            while (at_ < s_.size() && is_word_byte(static_cast<unsigned char>(s_[at_]))) ++at_;
            return {Token::Kind::word, std::string(s_.substr(start, at_ - start))};
        }
        ++at_;
        return {Token::Kind::other, std::string(1, c)};
    }

private:
    void skip_blanks_and_comments() {
        for (;;) {
            while (at_ < s_.size() && is_blank(static_cast<unsigned char>(s_[at_]))) ++at_;
            const std::string_view rest = s_.substr(at_);
            if (rest.starts_with('#') || dash_comment(rest)) {
                const std::size_t eol = rest.find('\n');
                at_ = eol == std::string_view::npos ? s_.size() : at_ + eol + 1;
            } else if (rest.starts_with("/*!") || rest.starts_with("/*M!")) {
                at_ += rest.starts_with("/*!") ? 3 : 4;
                // The version the code is meant for, five or six digits.
                for (int i = 0; i < 6 && at_ < s_.size() && is_digit(s_[at_]); ++i) ++at_;
                ++executable_depth_;
            } else if (rest.starts_with("*/") && executable_depth_ > 0) {
                at_ += 2;
                --executable_depth_;
            } else if (rest.starts_with("/*")) {
                const std::size_t close = rest.find("*/", 2);
                at_ = close == std::string_view::npos ? s_.size() : at_ + close + 2;
            } else {
                return;
            }
        }
    }

    // "--" starts a comment only before a blank, a control character or the end.
    static bool dash_comment(std::string_view rest) {
        if (!rest.starts_with("--")) return false;
        if (rest.size() == 2) return true;
        const auto after = static_cast<unsigned char>(rest[2]);
        return after <= 0x20 || after == 0x7f;
    }

    // A name between backquotes or double quotes; a doubled quote inside
    // stands for one.
    Token quoted(char quote) {
        std::string name;
        ++at_;
        while (at_ < s_.size()) {
            if (s_[at_] == quote) {
                if (at_ + 1 < s_.size() && s_[at_ + 1] == quote) {
                    name.push_back(quote);
                    at_ += 2;
                    continue;
                }
                ++at_;
                return {Token::Kind::quoted_name, std::move(name)};
            }
            name.push_back(s_[at_++]);
        }
        // An unclosed name is no name the server would take.
        return {Token::Kind::other, std::move(name)};
    }

    std::string_view s_;
    std::size_t at_ = 0;
    int executable_depth_ = 0;
};

bool is_word(const Token& token, std::string_view word) {
    // `word` is written in capitals.
    return token.kind == Token::Kind::word && util::to_upper_ascii(token.text) == word;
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
        if (create && !is_word(lexer.next(), "NOT")) return std::nullopt;
        if (!is_word(lexer.next(), "EXISTS")) return std::nullopt;
        token = lexer.next();
    }
    if (!is_name(token)) return std::nullopt;
    return std::move(token.text);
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

std::optional<DatabaseStatement> mysql_database_statement(std::string_view statement) {
    Lexer lexer(statement);
    const Token first = lexer.next();
    if (is_word(first, "USE")) {
        Token name = lexer.next();
        if (!is_name(name)) return std::nullopt;
        return DatabaseStatement{DatabaseChange::use, std::move(name.text)};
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

std::vector<OtherDatabase> other_databases(std::span<const std::string> statements,
                                           std::string_view chosen) {
    std::vector<OtherDatabase> found;
    for (const std::string& statement : statements) {
        auto named = mysql_database_statement(statement);
        if (!named || named->database == chosen) continue;
        auto it = std::ranges::find(found, named->database, &OtherDatabase::database);
        if (it == found.end()) it = found.insert(found.end(), {std::move(named->database), {}});
        if (std::ranges::find(it->changes, named->change) == it->changes.end()) {
            it->changes.push_back(named->change);
            std::ranges::sort(it->changes);
        }
    }
    return found;
}

namespace {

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

StatementsKeptIn::StatementsKeptIn(StatementStream& all, std::string chosen)
    : all_(all), chosen_(std::move(chosen)) {}

util::Result<std::optional<ScriptStatement>> StatementsKeptIn::next() {
    for (;;) {
        TRY_ASSIGN(std::optional<ScriptStatement> statement, all_.next());
        if (!statement || !leaves_for_another(statement->text, chosen_)) return statement;
    }
}

util::Result<std::size_t> StatementsKeptIn::count() {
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
    out->owned_ = std::move(all);
    return out;
}

}  // namespace sql
