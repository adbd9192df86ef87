#pragma once
// MySQL/MariaDB text read token by token as the server reads it: the one
// reading of texts, names, comments and words that the statement reader
// (where a statement ends) and the readers of single statements (which
// database a statement switches to, creates or drops) share, so that what
// one takes for a statement or a name the other takes for the same.
//
//  - '...' texts and "..." texts, a backslash escaping the next byte and a
//    doubled quote standing for one;
//  - `...` names, `` inside standing for one;
//  - # comments and -- comments (the dashes need a blank or a control
//    character after them: 5--1 is a subtraction) to the end of the line,
//    /* ... */ comments (they do not nest);
//  - /*!NNNNN ... */ and /*M!NNNNNN ... */: code to the server, whatever
//    version it names;
//  - words: letters, digits, '_', '$' and every byte of 0x80 and above;
//    Unicode white space parts words like a blank.
//
// Bytes are read as they are: the text need not be UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace sql {

enum class MysqlLexemeKind {
    blank,               // white space, up to and with the first line end
    word,                // a keyword, a plain name or a number
    text,                // '...'
    double_quoted,       // "..."
    backquoted,          // `...`
    line_comment,        // # or -- to the line end, without it
    comment,             // /* ... */
    executable_comment,  // /*! ... */ or /*M! ... */
    symbol,              // any other byte
};

struct MysqlLexeme {
    MysqlLexemeKind kind = MysqlLexemeKind::symbol;
    std::size_t end = 0;  // just past the lexeme
    // Whether it ends before the end of the text: an open text, name or
    // comment reaches the end unclosed, and a word or blank there may go on
    // in bytes not read yet.
    bool closed = true;
    // A text, name or comment that reaches the end without its closing.
    bool unterminated = false;
};

// The lexeme that begins at `at` (< text.size()). A word, a blank and a
// symbol stop where `stop` begins (a client's delimiter); an empty `stop`
// stops nothing.
MysqlLexeme mysql_lexeme_at(std::string_view text, std::size_t at, std::string_view stop = {});

// The code between the markers of an executable comment (its version
// skipped), or of an unclosed one to the end.
std::string_view executable_comment_code(std::string_view comment);

// One token of a statement for a reader of its words and names: comments
// are skipped and the code of an executable comment is read as if written
// without its markers.
struct MysqlToken {
    enum class Kind { end, word, quoted_name, text, other };
    Kind kind = Kind::end;
    // A word as written, a quoted name or text without its quotes (a doubled
    // quote read as one), an other token's bytes.
    std::string value;
};

class MysqlTokenReader {
public:
    explicit MysqlTokenReader(std::string_view statement) : s_(statement) {}
    MysqlToken next();
    // Whether the next token is `word` (written in lower case, read in any
    // case); it is taken when it is.
    bool take_word(std::string_view word);

private:
    std::string_view s_;
    std::size_t at_ = 0;
    std::string_view outer_;  // the text outside an executable comment
    std::size_t outer_at_ = 0;
};

}  // namespace sql
