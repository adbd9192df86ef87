#include "sql/mysql_tokens.h"

#include <optional>

#include "util/text.h"

namespace sql {
namespace {

bool is_ascii_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the non-ASCII white-space character at `at`, or 0.
std::size_t unicode_blank_at(std::string_view s, std::size_t at) {
    // Every such character begins with one of these bytes.
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
    std::size_t end = at;
    const std::optional<char32_t> code_point = util::utf8_next(s, end);
    return code_point && util::is_unicode_white_space(*code_point) ? end - at : 0;
}

bool stops_at(std::string_view s, std::size_t at, std::string_view stop) {
    return !stop.empty() && s.substr(at).starts_with(stop);
}

// Runs on past the end: a lexeme that reaches the end of the text may go on.
MysqlLexeme open_ended(MysqlLexemeKind kind, std::size_t end, std::size_t size) {
    return {kind, end, end < size};
}

MysqlLexeme quoted_at(std::string_view s, std::size_t at, MysqlLexemeKind kind) {
    const char quote = s[at];
    const bool escapes = quote != '`';
    std::size_t j = at + 1;
    while (j < s.size()) {
        if (escapes && s[j] == '\\') {
            j += 2;
            continue;
        }
        if (s[j] == quote) {
            if (j + 1 < s.size() && s[j + 1] == quote) {
                j += 2;
                continue;
            }
            // A closing quote at the very end may still be the first of a
            // doubled one.
            return {kind, j + 1, j + 1 < s.size()};
        }
        ++j;
    }
    return {kind, s.size(), false, true};
}

}  // namespace

MysqlLexeme mysql_lexeme_at(std::string_view s, std::size_t at, std::string_view stop) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (is_ascii_blank(c) || unicode_blank_at(s, at) != 0) {
        std::size_t j = at;
        while (j < s.size() && !stops_at(s, j, stop)) {
            if (s[j] == '\n') return {MysqlLexemeKind::blank, j + 1, true};
            if (is_ascii_blank(static_cast<unsigned char>(s[j]))) {
                ++j;
            } else if (const std::size_t n = unicode_blank_at(s, j); n != 0) {
                j += n;
            } else {
                break;
            }
        }
        return open_ended(MysqlLexemeKind::blank, j, s.size());
    }
    switch (c) {
        case '\'':
            return quoted_at(s, at, MysqlLexemeKind::text);
        case '"':
            return quoted_at(s, at, MysqlLexemeKind::double_quoted);
        case '`':
            return quoted_at(s, at, MysqlLexemeKind::backquoted);
        case '#': {
            const std::size_t eol = s.find('\n', at);
            if (eol == std::string_view::npos)
                return {MysqlLexemeKind::line_comment, s.size(), false};
            return {MysqlLexemeKind::line_comment, eol, true};
        }
        case '-': {
            // The dashes need a blank or a control character after them (the
            // end of the text counts as one).
            if (at + 1 >= s.size()) return {MysqlLexemeKind::symbol, at + 1, false};
            if (s[at + 1] != '-') break;
            if (at + 2 < s.size() && static_cast<unsigned char>(s[at + 2]) > 0x20 &&
                s[at + 2] != 0x7f) {
                break;
            }
            const std::size_t eol = s.find('\n', at);
            if (eol == std::string_view::npos)
                return {MysqlLexemeKind::line_comment, s.size(), false};
            return {MysqlLexemeKind::line_comment, eol, true};
        }
        case '/': {
            if (at + 1 >= s.size()) return {MysqlLexemeKind::symbol, at + 1, false};
            if (s[at + 1] != '*') break;
            const std::string_view rest = s.substr(at);
            // "/*M" may yet become "/*M!" (and is no closed comment).
            if (rest.size() < 4 && !rest.starts_with("/*!"))
                return {MysqlLexemeKind::comment, s.size(), false, true};
            const auto kind = rest.starts_with("/*!") || rest.starts_with("/*M!")
                                  ? MysqlLexemeKind::executable_comment
                                  : MysqlLexemeKind::comment;
            const std::size_t close = s.find("*/", at + 2);
            if (close == std::string_view::npos) return {kind, s.size(), false, true};
            return {kind, close + 2, true};
        }
        default:
            break;
    }
    if (is_word_byte(c)) {
        std::size_t j = at + 1;
        while (j < s.size() && is_word_byte(static_cast<unsigned char>(s[j])) &&
               unicode_blank_at(s, j) == 0 && !stops_at(s, j, stop)) {
            ++j;
        }
        return open_ended(MysqlLexemeKind::word, j, s.size());
    }
    return open_ended(MysqlLexemeKind::symbol, at + 1, s.size());
}

std::string_view executable_comment_code(std::string_view comment) {
    comment.remove_prefix(comment.starts_with("/*!") ? 3 : 4);
    // The version the code is meant for, five or six digits.
    for (int i = 0; i < 6 && !comment.empty() && is_digit(comment.front()); ++i)
        comment.remove_prefix(1);
    if (comment.ends_with("*/")) comment.remove_suffix(2);
    return comment;
}

namespace {

// A quoted name or text without its quotes: a doubled quote stands for one.
// A backslash is kept as written (the names read here need no escapes).
std::string unquoted(std::string_view quoted) {
    const char quote = quoted.front();
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        out.push_back(quoted[i]);
        if (quoted[i] == quote && i + 1 < quoted.size() && quoted[i + 1] == quote) ++i;
    }
    return out;
}

}  // namespace

MysqlToken MysqlTokenReader::next() {
    for (;;) {
        if (at_ >= s_.size()) {
            if (outer_.data() == nullptr) return {};
            // The end of an executable comment's code.
            s_ = outer_;
            at_ = outer_at_;
            outer_ = {};
            continue;
        }
        const MysqlLexeme lexeme = mysql_lexeme_at(s_, at_);
        const std::string_view piece = s_.substr(at_, lexeme.end - at_);
        at_ = lexeme.end;
        switch (lexeme.kind) {
            case MysqlLexemeKind::blank:
            case MysqlLexemeKind::line_comment:
            case MysqlLexemeKind::comment:
                continue;
            case MysqlLexemeKind::executable_comment:
                // The server does not nest them: one inside is a comment.
                if (outer_.data() == nullptr) {
                    outer_ = s_;
                    outer_at_ = at_;
                    s_ = executable_comment_code(piece);
                    at_ = 0;
                }
                continue;
            case MysqlLexemeKind::word:
                return {MysqlToken::Kind::word, std::string(piece)};
            case MysqlLexemeKind::backquoted:
            case MysqlLexemeKind::double_quoted:
            case MysqlLexemeKind::text: {
                // An unclosed name is no name the server would take.
                if (lexeme.unterminated) return {MysqlToken::Kind::other, std::string(piece)};
                const auto kind = lexeme.kind == MysqlLexemeKind::text
                                      ? MysqlToken::Kind::text
                                      : MysqlToken::Kind::quoted_name;
                return {kind, unquoted(piece)};
            }
            case MysqlLexemeKind::symbol:
                return {MysqlToken::Kind::other, std::string(piece)};
        }
    }
}

bool MysqlTokenReader::take_word(std::string_view word) {
    MysqlTokenReader ahead = *this;
    const MysqlToken token = ahead.next();
    if (token.kind != MysqlToken::Kind::word || util::to_lower_ascii(token.value) != word)
        return false;
    *this = ahead;
    return true;
}

}  // namespace sql
