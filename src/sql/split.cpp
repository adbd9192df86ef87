#include "sql/split.h"

#include <algorithm>
#include <array>
#include <span>

#include "util/text.h"

namespace sql {
namespace {

// Every delimiter is ASCII, and no byte of a multi-byte UTF-8 sequence is
// ASCII, so scanning bytes sees the same delimiters as scanning characters
// and multi-byte characters pass through whole.

bool is_mysql_comment_blank(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Whether "--" at `pos` starts a line comment.
bool dash_comment_at(std::string_view s, std::size_t pos, Dialect dialect) {
    if (pos + 1 >= s.size() || s[pos] != '-' || s[pos + 1] != '-') return false;
    if (dialect != Dialect::mysql) return true;
    // MySQL wants a blank or a control character after the dashes (the end
    // of the script counts as one).
    return pos + 2 >= s.size() || is_mysql_comment_blank(static_cast<unsigned char>(s[pos + 2]));
}

// MySQL runs /*! ... */ and MariaDB /*M! ... */: they are code, not comments.
bool executable_comment_at(std::string_view s, std::size_t pos, Dialect dialect) {
    if (dialect != Dialect::mysql) return false;
    const std::string_view rest = s.substr(pos);
    return rest.starts_with("/*!") || rest.starts_with("/*M!");
}

bool is_ident_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// The PostgreSQL dollar-quote tag ("$$" or "$name$") starting at `pos`, or
// an empty view when the dollar sign starts none ($1 is a parameter; inside a
// name such as a$b$ it is part of the name).
std::string_view dollar_tag_at(std::string_view s, std::size_t pos, std::string_view before) {
    if (!before.empty()) {
        const auto prev = static_cast<unsigned char>(before.back());
        if (is_ident_byte(prev) || prev == '$') return {};
    }
    std::size_t j = pos + 1;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') return {};
    while (j < s.size() && is_ident_byte(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '$') return s.substr(pos, j - pos + 1);
    return {};
}

// Whether a quote opened after `before` is a PostgreSQL E'...' text.
bool escape_string_prefix(std::string_view before) {
    if (before.empty() || (before.back() != 'E' && before.back() != 'e')) return false;
    before.remove_suffix(1);
    return before.empty() || !is_ident_byte(static_cast<unsigned char>(before.back()));
}

enum class Mode { normal, single, double_quoted, backquoted, line_comment, block_comment, dollar };

class Splitter {
public:
    Splitter(std::string_view script, Dialect dialect) : s_(script), dialect_(dialect) {}

    std::vector<std::string> run() {
        std::size_t i = 0;
        while (i < s_.size()) i = step(i);
        finish_statement();
        return std::move(out_);
    }

private:
    std::size_t append(std::size_t from, std::size_t count) {
        count = std::min(count, s_.size() - from);
        buf_.append(s_.substr(from, count));
        return from + count;
    }

    std::size_t step(std::size_t i) {
        const char c = s_[i];
        const bool has_next = i + 1 < s_.size();
        const char next = has_next ? s_[i + 1] : '\0';
        switch (mode_) {
            case Mode::normal:
                return step_normal(i, c, next);
            case Mode::single:
            case Mode::double_quoted: {
                const char quote = mode_ == Mode::single ? '\'' : '"';
                if (escapes_ && c == '\\') return append(i, 2);
                if (c == quote) {
                    if (has_next && next == quote) return append(i, 2);
                    mode_ = Mode::normal;
                }
                return append(i, 1);
            }
            case Mode::backquoted:
                if (c == '`') mode_ = Mode::normal;
                return append(i, 1);
            case Mode::line_comment:
                if (c == '\n') mode_ = Mode::normal;
                return append(i, 1);
            case Mode::block_comment:
                if (c == '*' && next == '/') {
                    if (--depth_ == 0) mode_ = Mode::normal;
                    return append(i, 2);
                }
                if (dialect_ == Dialect::postgres && c == '/' && next == '*') {
                    ++depth_;
                    return append(i, 2);
                }
                return append(i, 1);
            case Mode::dollar:
                if (c == '$' && s_.substr(i).starts_with(tag_)) {
                    mode_ = Mode::normal;
                    return append(i, tag_.size());
                }
                return append(i, 1);
        }
        return append(i, 1);
    }

    std::size_t step_normal(std::size_t i, char c, char next) {
        switch (c) {
            case '\'':
                escapes_ = dialect_ == Dialect::mysql ||
                           (dialect_ == Dialect::postgres && escape_string_prefix(buf_));
                mode_ = Mode::single;
                return append(i, 1);
            case '"':
                escapes_ = dialect_ == Dialect::mysql;
                mode_ = Mode::double_quoted;
                return append(i, 1);
            case '`':
                mode_ = Mode::backquoted;
                return append(i, 1);
            case '-':
                if (dash_comment_at(s_, i, dialect_)) {
                    mode_ = Mode::line_comment;
                    return append(i, 2);
                }
                return append(i, 1);
            case '#':
                if (dialect_ == Dialect::mysql) mode_ = Mode::line_comment;
                return append(i, 1);
            case '/':
                if (next == '*') {
                    mode_ = Mode::block_comment;
                    depth_ = 1;
                    return append(i, 2);
                }
                return append(i, 1);
            case '$':
                if (dialect_ == Dialect::postgres) {
                    const std::string_view tag = dollar_tag_at(s_, i, buf_);
                    if (!tag.empty()) {
                        tag_ = std::string(tag);
                        mode_ = Mode::dollar;
                        return append(i, tag.size());
                    }
                }
                return append(i, 1);
            case ';':
                finish_statement();
                return i + 1;
            default:
                return append(i, 1);
        }
    }

    void finish_statement() {
        const std::string_view trimmed = util::trim_unicode(buf_);
        // A statement of comments alone has nothing to run.
        if (!trimmed.empty() && !skip_leading_comments(trimmed, dialect_).empty())
            out_.emplace_back(trimmed);
        buf_.clear();
        mode_ = Mode::normal;
    }

    std::string_view s_;
    Dialect dialect_;
    std::vector<std::string> out_;
    std::string buf_;
    Mode mode_ = Mode::normal;
    bool escapes_ = false;
    int depth_ = 0;
    std::string tag_;
};

bool begins_with_any(std::string_view statement, Dialect dialect,
                     std::span<const std::string_view> prefixes) {
    const std::string_view rest = skip_leading_comments(statement, dialect);
    const std::string head = util::to_lower_unicode(rest.substr(0, 24));
    for (std::string_view prefix : prefixes) {
        if (std::string_view(head).starts_with(prefix)) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 6> kGenericPrefixes = {"select", "with",   "explain",
                                                              "show",   "table ", "values"};
constexpr std::array<std::string_view, 8> kMysqlPrefixes = {
    "select", "with", "show", "explain", "describe", "desc ", "table ", "values"};
constexpr std::array<std::string_view, 5> kSqlitePrefixes = {"select", "with", "explain", "pragma",
                                                             "values"};

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view script, Dialect dialect) {
    // An editor's byte-order mark is no part of the first statement.
    if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
    return Splitter(script, dialect).run();
}

std::string_view skip_leading_comments(std::string_view statement, Dialect dialect) {
    std::string_view s = statement;
    for (;;) {
        s = util::trim_unicode_start(s);
        if (dash_comment_at(s, 0, dialect) || (dialect == Dialect::mysql && s.starts_with('#'))) {
            const std::size_t eol = s.find('\n');
            if (eol == std::string_view::npos) return {};
            s.remove_prefix(eol + 1);
            continue;
        }
        if (s.starts_with("/*") && !executable_comment_at(s, 0, dialect)) {
            int depth = 1;
            std::size_t j = 2;
            while (j < s.size() && depth > 0) {
                if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
                    --depth;
                    j += 2;
                } else if (dialect == Dialect::postgres && s[j] == '/' && j + 1 < s.size() &&
                           s[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            if (depth > 0) return {};
            s.remove_prefix(j);
            continue;
        }
        return s;
    }
}

bool statement_returns_rows(std::string_view statement) {
    return begins_with_any(statement, Dialect::generic, kGenericPrefixes);
}

bool mysql_statement_returns_rows(std::string_view statement) {
    return begins_with_any(statement, Dialect::mysql, kMysqlPrefixes);
}

bool sqlite_statement_returns_rows(std::string_view statement) {
    return begins_with_any(statement, Dialect::sqlite, kSqlitePrefixes);
}

bool returns_rows(std::string_view statement, Dialect dialect) {
    switch (dialect) {
        case Dialect::mysql:
            return mysql_statement_returns_rows(statement);
        case Dialect::sqlite:
            return sqlite_statement_returns_rows(statement);
        case Dialect::generic:
        case Dialect::postgres:
            break;
    }
    // PostgreSQL comments nest; skip them by its own rules.
    if (dialect == Dialect::postgres)
        return begins_with_any(statement, Dialect::postgres, kGenericPrefixes);
    return statement_returns_rows(statement);
}

}  // namespace sql
