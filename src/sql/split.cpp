#include "sql/split.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

#include "sql/mysql_tokens.h"
#include "sql/statement_reader.h"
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

bool is_word_byte(unsigned char c) { return is_ident_byte(c) || c == '$'; }

bool is_blank_byte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A word of the script as the body rules read it: lower-cased ASCII. A word
// longer than any keyword they look for is kept as "too long", which no
// keyword equals.
class Word {
public:
    bool empty() const { return size_ == 0; }
    void push(char c) {
        if (size_ < kLongest) bytes_[size_] = lower_ascii(c);
        ++size_;
    }
    void clear() { size_ = 0; }
    std::string_view text() const {
        return size_ <= kLongest ? std::string_view(bytes_.data(), size_)
                                 : std::string_view("\x01");
    }
    // A number, or on PostgreSQL a parameter ($1): no identifier.
    bool numeric() const {
        return size_ > 0 && (bytes_[0] == '$' || (bytes_[0] >= '0' && bytes_[0] <= '9'));
    }

private:
    static constexpr std::size_t kLongest = 13;  // "deterministic"
    std::array<char, kLongest> bytes_{};
    std::size_t size_ = 0;
};

bool is_any(std::string_view word, std::initializer_list<std::string_view> keywords) {
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

// MySQL/MariaDB: the compound statements of stored programs, read by where a
// statement can start. After CREATE [OR REPLACE] [DEFINER = user]
// [AGGREGATE] PROCEDURE | FUNCTION | TRIGGER | EVENT, and in a top-level
// BEGIN NOT ATOMIC, a stack holds the blocks open: BEGIN ... END,
// IF ... END IF, CASE ... END CASE, LOOP ... END LOOP, WHILE ... END WHILE,
// REPEAT ... END REPEAT and FOR ... END FOR. A block opens only where a
// statement can start: after the header (a routine's characteristics end
// it, a trigger's FOR EACH ROW [FOLLOWS | PRECEDES name], an event's DO),
// and after ";", BEGIN [NOT ATOMIC], THEN, ELSE, DO, LOOP, REPEAT, a label
// and a handler's conditions. END closes a block only there too (or after
// a REPEAT's UNTIL condition); a CASE elsewhere is an expression, which END
// ends wherever it stands. Words inside parentheses, after a "." (t.end) or
// after an "@" (@begin) are names. A semicolon belongs to the statement
// while a block is open.
class MysqlBlocks {
public:
    void word(std::string_view w, bool qualified) {
        switch (head_) {
            case Head::start:
                head_ = w == "create" ? Head::create : w == "begin" ? Head::begin : Head::plain;
                return;
            case Head::create:
                header_word(w);
                return;
            case Head::definer:
            case Head::definer_user:
                head_ = is_any(w, {"current_user", "current_role"}) ? Head::definer_call
                                                                    : Head::definer_at;
                return;
            case Head::definer_at:
            case Head::definer_call:
            case Head::definer_call_close:
                head_ = Head::create;
                header_word(w);
                return;
            case Head::definer_host:
                head_ = Head::create;
                return;
            case Head::begin:
                head_ = w == "not" ? Head::begin_not : Head::plain;
                return;
            case Head::begin_not:
                if (w == "atomic") {
                    head_ = Head::body;
                    open(Block::begin);
                    start_ = true;
                } else {
                    head_ = Head::plain;
                }
                return;
            case Head::routine:
            case Head::routine_tail:
            case Head::trigger:
            case Head::event:
                header_tail_word(w);
                return;
            case Head::body:
                body_word(w, qualified);
                return;
            case Head::plain:
                return;
        }
    }

    void other(char c) {
        switch (head_) {
            case Head::definer:
                head_ = c == '=' ? Head::definer_user : Head::plain;
                return;
            case Head::definer_user:
                head_ = is_quote(c) ? Head::definer_at : Head::plain;
                return;
            case Head::definer_at:
                head_ = c == '@' ? Head::definer_host : Head::plain;
                return;
            case Head::definer_host:
                head_ = is_quote(c) ? Head::create : Head::plain;
                return;
            case Head::definer_call:
                head_ = c == '(' ? Head::definer_call_close : Head::plain;
                return;
            case Head::definer_call_close:
                head_ = c == ')' ? Head::create : Head::plain;
                return;
            case Head::routine:
                // The parameter list ends the routine's name and parameters.
                if (c == '(') {
                    ++parens_;
                } else if (c == ')' && parens_ > 0 && --parens_ == 0) {
                    head_ = Head::routine_tail;
                    tail_ = Tail::characteristics;
                }
                return;
            case Head::routine_tail:
                if (c == '(') {
                    ++parens_;
                } else if (c == ')' && parens_ > 0) {
                    --parens_;
                }
                return;
            case Head::trigger:
                // FOLLOWS `name`: the name ends the header.
                if (trigger_ == Trigger::order && is_quote(c)) begin_body();
                return;
            case Head::event:
                return;
            case Head::body:
                body_other(c);
                return;
            case Head::start:
            case Head::create:
            case Head::begin:
            case Head::begin_not:
                head_ = Head::plain;
                return;
            case Head::plain:
                return;
        }
    }

    bool holds_semicolon() const { return head_ == Head::body && !open_.empty(); }

private:
    enum class Head {
        start,               // no word yet
        create,              // CREATE [OR REPLACE] ...
        definer,             // DEFINER, before "="
        definer_user,        // DEFINER =, before the user
        definer_at,          // after the user's name: "@" and the host may follow
        definer_host,        // after "@"
        definer_call,        // after CURRENT_USER: "()" may follow
        definer_call_close,  // after CURRENT_USER(
        begin,               // BEGIN: a transaction, or BEGIN NOT ATOMIC
        begin_not,           // BEGIN NOT
        routine,             // a procedure's or function's name and parameters
        routine_tail,        // after the parameters: RETURNS, characteristics
        trigger,             // a trigger's header
        event,               // an event's header, up to DO
        body,                // in a stored program or a compound statement
        plain,               // any other statement
    };
    enum class Block { begin, if_, case_statement, case_expression, loop, while_, repeat, for_ };
    // Where the routine's tail stands.
    enum class Tail { characteristics, returns, type_option_name };
    // Where the trigger's header stands: FOR EACH ROW [FOLLOWS | PRECEDES name].
    enum class Trigger { before_for, for_, each, order };
    // What a DECLARE at a statement's start is: a handler's conditions end
    // where its statement starts.
    enum class Declare { none, declare, kind, handler, condition, after_condition, sqlstate };

    void header_word(std::string_view w) {
        if (is_any(w, {"or", "replace", "aggregate"})) return;
        if (w == "definer") {
            head_ = Head::definer;
        } else if (w == "procedure" || w == "function") {
            head_ = Head::routine;
        } else if (w == "trigger") {
            head_ = Head::trigger;
        } else if (w == "event") {
            head_ = Head::event;
        } else {
            head_ = Head::plain;
        }
    }

    void header_tail_word(std::string_view w) {
        switch (head_) {
            case Head::routine:
                return;
            case Head::routine_tail:
                if (parens_ > 0) return;
                if (tail_ == Tail::returns) {
                    // The type's name.
                    tail_ = Tail::characteristics;
                    return;
                }
                if (tail_ == Tail::type_option_name) {
                    tail_ = Tail::characteristics;
                    return;
                }
                if (w == "returns") {
                    tail_ = Tail::returns;
                    return;
                }
                if (is_any(w, {"charset", "collate", "set"})) {
                    tail_ = Tail::type_option_name;
                    return;
                }
                if (is_any(w, {"comment",  "language", "sql",      "not",      "deterministic",
                               "contains", "no",       "reads",    "modifies", "data",
                               "security", "definer",  "invoker",  "unsigned", "signed",
                               "zerofill", "binary",   "ascii",    "unicode",  "character",
                               "byte",     "varying",  "precision"})) {
                    return;
                }
                begin_body();
                body_word(w, false);
                return;
            case Head::trigger:
                switch (trigger_) {
                    case Trigger::before_for:
                        if (w == "for") trigger_ = Trigger::for_;
                        return;
                    case Trigger::for_:
                        trigger_ = w == "each" ? Trigger::each : Trigger::before_for;
                        return;
                    case Trigger::each:
                        if (w == "row") {
                            trigger_ = Trigger::order;
                            order_ = false;
                        } else {
                            trigger_ = Trigger::before_for;
                        }
                        return;
                    case Trigger::order:
                        if (!order_ && (w == "follows" || w == "precedes")) {
                            order_ = true;
                            return;
                        }
                        if (order_) {
                            begin_body();  // the other trigger's name
                            return;
                        }
                        begin_body();
                        body_word(w, false);
                        return;
                }
                return;
            case Head::event:
                if (w == "do") begin_body();
                return;
            default:
                return;
        }
    }

    void begin_body() {
        head_ = Head::body;
        start_ = true;
        parens_ = 0;
    }

    void open(Block block) { open_.push_back(block); }

    bool top_is(Block block) const { return !open_.empty() && open_.back() == block; }

    void body_word(std::string_view w, bool qualified) {
        const bool start = start_;
        const bool label_candidate = start;
        start_ = false;
        word_at_start_ = false;
        if (after_end_) {
            // END IF, END LOOP, ..., END label: the word is the END's.
            after_end_ = false;
            return;
        }
        if (qualified) return;
        // A CASE expression ends at its END wherever it stands.
        if (w == "end" && top_is(Block::case_expression)) {
            open_.pop_back();
            return;
        }
        if (w == "case" && !start) {
            open(Block::case_expression);
            return;
        }
        if (parens_ > 0) return;
        if (declare_ != Declare::none && !start) {
            if (declare_word(w)) return;
        }
        if (w == "end" && (start || until_) && !open_.empty()) {
            until_ = false;
            open_.pop_back();
            after_end_ = true;
            return;
        }
        if (until_) return;
        if (w == "then" || w == "else") {
            if (top_is(Block::if_) || top_is(Block::case_statement)) start_ = true;
            return;
        }
        if (w == "do" && (top_is(Block::while_) || top_is(Block::for_))) {
            start_ = true;
            return;
        }
        if (start) {
            declare_ = Declare::none;
            if (w == "begin") {
                open(Block::begin);
                start_ = true;
                begin_not_ = true;
            } else if (w == "if") {
                open(Block::if_);
            } else if (w == "case") {
                open(Block::case_statement);
            } else if (w == "loop") {
                open(Block::loop);
                start_ = true;
            } else if (w == "while") {
                open(Block::while_);
            } else if (w == "repeat") {
                open(Block::repeat);
                start_ = true;
            } else if (w == "for") {
                open(Block::for_);
            } else if (w == "until" && top_is(Block::repeat)) {
                until_ = true;
            } else if (w == "declare") {
                declare_ = Declare::declare;
            } else if (w == "not" && begin_not_) {
                // BEGIN NOT ATOMIC
                start_ = true;
                return;
            } else if (w == "atomic" && begin_not_) {
                start_ = true;
                begin_not_ = false;
                return;
            } else {
                word_at_start_ = label_candidate;
            }
            begin_not_ = w == "begin";
            return;
        }
        begin_not_ = false;
    }

    // The words of DECLARE ... HANDLER FOR conditions: whether `w` was one.
    bool declare_word(std::string_view w) {
        switch (declare_) {
            case Declare::declare:
                declare_ = is_any(w, {"continue", "exit", "undo"}) ? Declare::kind : Declare::none;
                return true;
            case Declare::kind:
                declare_ = w == "handler" ? Declare::handler : Declare::none;
                return true;
            case Declare::handler:
                declare_ = w == "for" ? Declare::condition : Declare::none;
                return true;
            case Declare::condition:
                if (w == "sqlstate") {
                    declare_ = Declare::sqlstate;
                } else if (w != "not" && w != "value") {
                    declare_ = Declare::after_condition;  // FOUND, SQLEXCEPTION, a name, a code
                }
                return true;
            case Declare::sqlstate:
                return w == "value";
            case Declare::after_condition:
                // The handler's statement starts here.
                declare_ = Declare::none;
                start_ = true;
                body_word(w, false);
                return true;
            case Declare::none:
                break;
        }
        return false;
    }

    void body_other(char c) {
        const bool label = word_at_start_ && c == ':';
        word_at_start_ = false;
        begin_not_ = false;
        if (after_end_) after_end_ = false;
        if (c == '(') {
            ++parens_;
        } else if (c == ')' && parens_ > 0) {
            --parens_;
        }
        if (declare_ == Declare::sqlstate && c == '\'') {
            declare_ = Declare::after_condition;
        } else if (declare_ == Declare::after_condition && c == ',') {
            declare_ = Declare::condition;
        } else if (declare_ == Declare::after_condition && parens_ == 0) {
            declare_ = Declare::none;
        }
        if (label) {
            start_ = true;
        } else if (c == ';' && parens_ == 0) {
            start_ = true;
            until_ = false;
            declare_ = Declare::none;
        } else {
            start_ = false;
        }
    }

    Head head_ = Head::start;
    Tail tail_ = Tail::characteristics;
    Trigger trigger_ = Trigger::before_for;
    Declare declare_ = Declare::none;
    bool order_ = false;       // a trigger's FOLLOWS or PRECEDES was read
    std::vector<Block> open_;  // the blocks open, innermost last
    std::size_t parens_ = 0;
    bool start_ = false;          // a statement can start at the next word
    bool word_at_start_ = false;  // the last word stood where a statement can start
    bool after_end_ = false;      // the last word was an END that closed a block
    bool until_ = false;          // in a REPEAT's UNTIL condition
    bool begin_not_ = false;      // after BEGIN, where NOT ATOMIC may follow
};

// SQLite: the states of sqlite3_complete. A CREATE [TEMP | TEMPORARY]
// TRIGGER (also behind EXPLAIN) ends only at a semicolon that follows
// "; END".
class SqliteTrigger {
public:
    void word(std::string_view w) {
        if (w == "explain") return token(Token::explain);
        if (w == "create") return token(Token::create);
        if (w == "temp" || w == "temporary") return token(Token::temp);
        if (w == "trigger") return token(Token::trigger);
        if (w == "end") return token(Token::end);
        token(Token::other);
    }

    void other() { token(Token::other); }

    bool holds_semicolon() {
        if (state_ != State::trigger && state_ != State::semi) return false;
        state_ = State::semi;
        return true;
    }

private:
    enum class State { start, normal, explain, create, trigger, semi, end };
    enum class Token { other, explain, create, temp, trigger, end };

    void token(Token t) {
        switch (state_) {
            case State::start:
                state_ = t == Token::explain  ? State::explain
                         : t == Token::create ? State::create
                                              : State::normal;
                return;
            case State::explain:
                state_ = t == Token::other    ? State::explain
                         : t == Token::create ? State::create
                                              : State::normal;
                return;
            case State::create:
                state_ = t == Token::temp      ? State::create
                         : t == Token::trigger ? State::trigger
                                               : State::normal;
                return;
            case State::semi:
                state_ = t == Token::end ? State::end : State::trigger;
                return;
            case State::end:
                state_ = State::trigger;
                return;
            case State::normal:
            case State::trigger:
                return;
        }
    }

    State state_ = State::start;
};

// PostgreSQL: as psql reads a CREATE [OR REPLACE] FUNCTION | PROCEDURE, a
// BEGIN outside parentheses opens a body (BEGIN ATOMIC), a CASE inside one
// opens a level too, and END closes one.
class PostgresAtomic {
public:
    void word(std::string_view w, bool numeric) {
        if (numeric) return;
        if (count_ < heads_.size()) {
            heads_[count_] =
                is_any(w, {"create", "function", "procedure", "or", "replace"}) ? w.front() : '\0';
        }
        ++count_;
        if (!creates_routine() || parens_ > 0) return;
        if (w == "begin") {
            ++depth_;
        } else if (w == "case") {
            if (depth_ > 0) ++depth_;
        } else if (w == "end") {
            if (depth_ > 0) --depth_;
        }
    }

    void other(char c) {
        if (c == '(') {
            ++parens_;
        } else if (c == ')' && parens_ > 0) {
            --parens_;
        }
    }

    bool holds_semicolon() const { return depth_ > 0; }

private:
    bool creates_routine() const {
        const auto kind = [](char c) { return c == 'f' || c == 'p'; };
        return heads_[0] == 'c' &&
               (kind(heads_[1]) || (heads_[1] == 'o' && heads_[2] == 'r' && kind(heads_[3])));
    }

    std::array<char, 4> heads_{};  // first letters of the first words that are header keywords
    std::size_t count_ = 0;
    std::size_t parens_ = 0;
    std::size_t depth_ = 0;
};

// The body rules of the dialect, fed with the tokens of one statement: its
// words and every other token (punctuation, the start of a quoted text or
// name, a MySQL executable comment); blanks and comments are none.
class BodyRules {
public:
    explicit BodyRules(Dialect dialect) : dialect_(dialect) {}

    bool active() const { return dialect_ != Dialect::generic; }

    void word(const Word& w) {
        const std::string_view text = w.text();
        switch (dialect_) {
            case Dialect::mysql:
                mysql_.word(text, last_other_ == '.' || last_other_ == '@');
                break;
            case Dialect::sqlite:
                sqlite_.word(text);
                break;
            case Dialect::postgres:
                postgres_.word(text, w.numeric());
                break;
            case Dialect::generic:
                break;
        }
        last_other_ = '\0';
    }

    void other(char c) {
        switch (dialect_) {
            case Dialect::mysql:
                mysql_.other(c);
                break;
            case Dialect::sqlite:
                sqlite_.other();
                break;
            case Dialect::postgres:
                postgres_.other(c);
                break;
            case Dialect::generic:
                break;
        }
        last_other_ = c;
    }

    // Whether a semicolon here lies inside the statement's body; otherwise
    // it ends the statement.
    bool holds_semicolon() {
        switch (dialect_) {
            case Dialect::mysql:
                return mysql_.holds_semicolon();
            case Dialect::sqlite:
                return sqlite_.holds_semicolon();
            case Dialect::postgres:
                return postgres_.holds_semicolon();
            case Dialect::generic:
                break;
        }
        return false;
    }

    void reset() { *this = BodyRules(dialect_); }

private:
    Dialect dialect_;
    MysqlBlocks mysql_;
    SqliteTrigger sqlite_;
    PostgresAtomic postgres_;
    char last_other_ = '\0';
};

// The line of each position, counted once over the script as positions
// only grow. The text before `base` may have been let go.
class LineCounter {
public:
    explicit LineCounter(std::size_t first_line) : line_(first_line) {}
    std::size_t line_at(std::string_view s, std::size_t pos) {
        line_ += static_cast<std::size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(seen_),
                                                     s.begin() + static_cast<std::ptrdiff_t>(pos),
                                                     '\n'));
        seen_ = pos;
        return line_;
    }
    // The first `count` bytes are let go: they are counted first.
    void drop(std::string_view s, std::size_t count) {
        line_at(s, count);
        seen_ = 0;
    }

private:
    std::size_t seen_ = 0;
    std::size_t line_ = 1;
};

// The mariadb client keeps at most this many bytes of a DELIMITER argument.
constexpr std::size_t kLongestDelimiter = 15;

enum class Mode {
    normal,
    single,
    double_quoted,
    backquoted,
    bracketed,
    line_comment,
    block_comment,
    dollar
};

// One pass over the script. Each statement is a slice of the text held from
// just after the end of the one before; no character is copied until the
// statement is taken. Read in blocks, the text held begins at the statement
// being read: what came before is let go between two statements.
class Splitter {
public:
    Splitter(std::string_view script, Dialect dialect, std::size_t first_line)
        : s_(script), dialect_(dialect), body_(dialect), lines_(first_line) {
        // An editor's byte-order mark is no part of the first statement.
        if (s_.starts_with("\xEF\xBB\xBF")) s_.remove_prefix(3);
    }
    Splitter(ReadBlock read, Dialect dialect, std::size_t first_line)
        : read_(std::move(read)),
          eof_(false),
          dialect_(dialect),
          body_(dialect),
          lines_(first_line) {
        if (ensure(3) && s_.starts_with("\xEF\xBB\xBF")) {
            held_.erase(0, 3);
            s_ = held_;
        }
    }

    // The text held is seen through s_: the splitter stays where it is.
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // The next statement; its text is copied only when `keep_text`.
    util::Result<std::optional<ScriptStatement>> next(bool keep_text) {
        keep_text_ = keep_text;
        let_go_of_read_text();
        while (!ready_ && !done_) {
            if (s_.size() - i_ < kLookahead) ensure(i_ + kLookahead);
            if (failure_) return std::unexpected(*failure_);
            if (i_ >= s_.size()) {
                finish_statement(s_.size(), s_.size());
                done_ = true;
                break;
            }
            i_ = step(i_);
        }
        if (failure_) return std::unexpected(*failure_);
        std::optional<ScriptStatement> out = std::move(ready_);
        ready_.reset();
        return out;
    }

private:
    // Bytes read ahead of a position: enough for every look past one
    // character but the few that read on as far as they need (ensure).
    static constexpr std::size_t kLookahead = 64;
    static constexpr std::size_t kBlock = 64 * 1024;

    // Reads blocks until the text holds `end` bytes or the bytes end;
    // whether it holds them.
    bool ensure(std::size_t end) {
        while (s_.size() < end && !eof_) {
            const std::size_t had = held_.size();
            held_.resize(had + kBlock);
            auto got = read_(std::span<char>(held_.data() + had, kBlock));
            if (!got) {
                failure_ = std::move(got).error();
                eof_ = true;
            } else if (*got == 0) {
                eof_ = true;
            }
            held_.resize(had + (got ? std::min(*got, kBlock) : 0));
            s_ = held_;
        }
        return s_.size() >= end;
    }

    // Between two statements: the text read before the next one is let go
    // once it is a block long, so that letting go costs little per byte.
    void let_go_of_read_text() {
        if (!read_ || begin_ < kBlock) return;
        lines_.drop(s_, begin_);
        held_.erase(0, begin_);
        s_ = held_;
        i_ -= begin_;
        begin_ = 0;
    }

    std::size_t past(std::size_t from, std::size_t count) {
        ensure(from + count);
        return std::min(from + count, s_.size());
    }

    // The statement's text so far.
    std::string_view before(std::size_t i) const { return s_.substr(begin_, i - begin_); }

    std::size_t step(std::size_t i) {
        if (dialect_ == Dialect::mysql) return step_mysql(i);
        const char c = s_[i];
        const bool has_next = i + 1 < s_.size();
        const char next = has_next ? s_[i + 1] : '\0';
        switch (mode_) {
            case Mode::normal:
                return step_normal(i, c, next);
            case Mode::single:
            case Mode::double_quoted: {
                const char quote = mode_ == Mode::single ? '\'' : '"';
                if (escapes_ && c == '\\') return past(i, 2);
                if (c == quote) {
                    if (has_next && next == quote) return past(i, 2);
                    mode_ = Mode::normal;
                }
                return i + 1;
            }
            case Mode::backquoted:
                if (c == '`') mode_ = Mode::normal;
                return i + 1;
            case Mode::bracketed:
                if (c == ']') mode_ = Mode::normal;
                return i + 1;
            case Mode::line_comment:
                if (c == '\n') mode_ = Mode::normal;
                return i + 1;
            case Mode::block_comment:
                if (c == '*' && next == '/') {
                    if (--depth_ == 0) mode_ = Mode::normal;
                    return past(i, 2);
                }
                if (dialect_ == Dialect::postgres && c == '/' && next == '*') {
                    ++depth_;
                    return past(i, 2);
                }
                return i + 1;
            case Mode::dollar:
                if (c == '$' && ensure(i + tag_.size()) && s_.substr(i).starts_with(tag_)) {
                    mode_ = Mode::normal;
                    return past(i, tag_.size());
                }
                return i + 1;
        }
        return i + 1;
    }

    // Every dialect but MySQL, a byte at a time.
    std::size_t step_normal(std::size_t i, char c, char next) {
        if (c == '$' && dialect_ == Dialect::postgres) {
            const std::string_view tag = dollar_tag(i);
            if (!tag.empty()) {
                other('$');
                tag_ = std::string(tag);
                mode_ = Mode::dollar;
                return i + tag.size();
            }
        }
        if (body_.active() && is_word_byte(static_cast<unsigned char>(c))) {
            // Statements are trimmed of Unicode white space, so it parts
            // words as a blank does.
            if (const std::size_t blank = unicode_blank_at(i); blank != 0) {
                flush_word();
                return i + blank;
            }
            word_.push(c);
            return i + 1;
        }
        flush_word();
        switch (c) {
            case '\'':
                escapes_ = dialect_ == Dialect::mysql ||
                           (dialect_ == Dialect::postgres && escape_string_prefix(before(i)));
                mode_ = Mode::single;
                other(c);
                return i + 1;
            case '"':
                escapes_ = dialect_ == Dialect::mysql;
                mode_ = Mode::double_quoted;
                other(c);
                return i + 1;
            case '`':
                mode_ = Mode::backquoted;
                other(c);
                return i + 1;
            case '-':
                if (dash_comment_at(s_, i, dialect_)) {
                    mode_ = Mode::line_comment;
                    return i + 2;
                }
                other(c);
                return i + 1;
            case '#':
                if (dialect_ == Dialect::mysql) {
                    mode_ = Mode::line_comment;
                } else {
                    other(c);
                }
                return i + 1;
            case '/':
                if (next == '*') {
                    // Code to the server is a token; a comment is none.
                    if (executable_comment_at(s_, i, dialect_)) other(c);
                    mode_ = Mode::block_comment;
                    depth_ = 1;
                    return i + 2;
                }
                other(c);
                return i + 1;
            case '[':
                // SQLite: a name to the next "]", whatever lies between.
                if (dialect_ == Dialect::sqlite) mode_ = Mode::bracketed;
                other(c);
                return i + 1;
            case '(':
            case ')':
                // psql ends no statement inside parentheses.
                if (dialect_ == Dialect::postgres) {
                    if (c == '(') {
                        ++parens_;
                    } else if (parens_ > 0) {
                        --parens_;
                    }
                }
                other(c);
                return i + 1;
            case ';':
                // One held inside a body or parentheses is no token.
                if (parens_ == 0 && !body_.holds_semicolon()) finish_statement(i, i + 1);
                return i + 1;
            default:
                if (!is_blank_byte(static_cast<unsigned char>(c))) other(c);
                return i + 1;
        }
    }

    // The MySQL lexeme at `i`, whole: one that may go on past the text held
    // is read again once more is held.
    MysqlLexeme lexeme_at(std::size_t i) {
        const std::string_view stop = delimiter_ == ";" ? std::string_view() : delimiter_;
        for (;;) {
            const MysqlLexeme lexeme = mysql_lexeme_at(s_, i, stop);
            if (lexeme.closed || eof_) return lexeme;
            // Held twice as far each time, so that a long lexeme is read
            // again only a few times.
            ensure(s_.size() + std::max(kBlock, s_.size() - i));
        }
    }

    // Whether `word` (lower case) followed by a blank or the end stands at `i`.
    bool command_word_at(std::size_t i, std::string_view word) {
        ensure(i + word.size() + 1);
        if (s_.size() - i < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (lower_ascii(s_[i + k]) != word[k]) return false;
        }
        return i + word.size() == s_.size() ||
               is_blank_byte(static_cast<unsigned char>(s_[i + word.size()]));
    }

    // MySQL/MariaDB, a lexeme at a time, where the mariadb client reads its
    // own commands: DELIMITER and USE are commands only at the start of a
    // line (blanks before them) while no statement is pending.
    std::size_t step_mysql(std::size_t i) {
        if (delimiter_ != ";" && s_.substr(i).starts_with(delimiter_)) {
            finish_statement(i, i + delimiter_.size());
            ended_on_line_ = true;
            line_blank_ = false;
            return i + delimiter_.size();
        }
        if (!pending_) {
            if (line_blank_) {
                if (const std::size_t after = delimiter_line(i); after != 0) {
                    finish_statement(i, after);
                    line_blank_ = true;
                    return after;
                }
                // The client reads "use name" to the end of its line or its
                // first semicolon.
                if (command_word_at(i, "use")) use_line_ = true;
            } else if (ended_on_line_ && command_word_at(i, "delimiter")) {
                // After a statement on its line the client takes DELIMITER
                // for a command but loses what follows it.
                failure_ = util::Error(
                    fmt::format("La línea {} tiene DELIMITER detrás de una sentencia; el cliente "
                                "mariadb pierde así las sentencias que siguen. Escribe DELIMITER "
                                "al principio de su propia línea.",
                                lines_.line_at(s_, i)));
                return s_.size();
            }
        }
        const MysqlLexeme lexeme = lexeme_at(i);
        const std::string_view piece = s_.substr(i, lexeme.end - i);
        switch (lexeme.kind) {
            case MysqlLexemeKind::blank:
                if (piece.back() == '\n') {
                    if (use_line_) {
                        finish_statement(i, i);
                        return i;
                    }
                    line_blank_ = true;
                    ended_on_line_ = false;
                }
                return lexeme.end;
            case MysqlLexemeKind::line_comment:
            case MysqlLexemeKind::comment:
                line_blank_ = false;
                return lexeme.end;
            case MysqlLexemeKind::word: {
                Word word;
                for (const char c : piece) word.push(c);
                body_.word(word);
                break;
            }
            case MysqlLexemeKind::text:
            case MysqlLexemeKind::double_quoted:
            case MysqlLexemeKind::backquoted:
            case MysqlLexemeKind::executable_comment:
                // Code to the server is a token; a comment is none.
                body_.other(piece.front());
                break;
            case MysqlLexemeKind::symbol:
                // Under another delimiter a semicolon is an ordinary
                // character, and one held inside a body is no token either.
                if (piece.front() == ';' && delimiter_ == ";" && !body_.holds_semicolon()) {
                    finish_statement(i, lexeme.end);
                    // Even an empty one: the client has ended a statement.
                    ended_on_line_ = true;
                    line_blank_ = false;
                    return lexeme.end;
                }
                body_.other(piece.front());
                break;
        }
        pending_ = true;
        line_blank_ = false;
        return lexeme.end;
    }

    // A line "DELIMITER x" at `i`: the position after it, or 0 when the line
    // is none. The argument is a quoted text or runs to the next blank; the
    // rest of the line is not read, as in the mariadb client.
    std::size_t delimiter_line(std::size_t i) {
        std::size_t j = i;
        while (ensure(j + 1) && (s_[j] == ' ' || s_[j] == '\t')) ++j;
        constexpr std::string_view kCommand = "delimiter";
        if (!ensure(j + kCommand.size() + 1)) return 0;
        for (std::size_t k = 0; k < kCommand.size(); ++k) {
            if (lower_ascii(s_[j + k]) != kCommand[k]) return 0;
        }
        j += kCommand.size();
        if (s_[j] != ' ' && s_[j] != '\t') return 0;
        while (ensure(j + 1) && (s_[j] == ' ' || s_[j] == '\t')) ++j;
        std::size_t line_end = s_.find('\n', j);
        while (line_end == std::string_view::npos && !eof_) {
            ensure(s_.size() + 1);
            line_end = s_.find('\n', j);
        }
        if (line_end == std::string_view::npos) line_end = s_.size();
        const std::string_view rest = s_.substr(j, line_end - j);
        std::string_view argument;
        if (!rest.empty() && is_quote(rest.front())) {
            const std::size_t close = rest.find(rest.front(), 1);
            argument = rest.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        } else {
            std::size_t k = 0;
            while (k < rest.size() && !is_blank_byte(static_cast<unsigned char>(rest[k]))) ++k;
            argument = rest.substr(0, k);
        }
        // The client refuses these; the line then goes to the server as text.
        if (argument.empty() || argument.find('\\') != std::string_view::npos) return 0;
        delimiter_ = std::string(argument.substr(0, kLongestDelimiter));
        return line_end == s_.size() ? line_end : line_end + 1;
    }

    // The length of the non-ASCII white-space character at `i`, or 0.
    std::size_t unicode_blank_at(std::size_t i) const {
        // Every such character begins with one of these bytes.
        const auto lead = static_cast<unsigned char>(s_[i]);
        if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
        std::size_t end = i;
        const std::optional<char32_t> code_point = util::utf8_next(s_, end);
        return code_point && util::is_unicode_white_space(*code_point) ? end - i : 0;
    }

    void flush_word() {
        if (word_.empty()) return;
        body_.word(word_);
        word_.clear();
    }

    void other(char c) {
        if (body_.active()) body_.other(c);
    }

    // The PostgreSQL dollar-quote tag at `i`, read as far as it goes.
    std::string_view dollar_tag(std::size_t i) {
        std::size_t j = i + 1;
        while (ensure(j + 1) && is_ident_byte(static_cast<unsigned char>(s_[j]))) ++j;
        ensure(j + 1);
        return dollar_tag_at(s_, i, before(i));
    }

    // Ends the statement at `end`; the next one begins at `next`.
    void finish_statement(std::size_t end, std::size_t next) {
        const std::string_view trimmed = util::trim_unicode(before(end));
        // A statement of comments alone has nothing to run.
        if (const std::string_view code = skip_leading_comments(trimmed, dialect_); !code.empty()) {
            const auto at = static_cast<std::size_t>(code.data() - s_.data());
            ready_.emplace();
            if (keep_text_) ready_->text = std::string(trimmed);
            ready_->line = lines_.line_at(s_, at);
        }
        pending_ = false;
        use_line_ = false;
        parens_ = 0;
        begin_ = next;
        mode_ = Mode::normal;
        body_.reset();
        word_.clear();
    }

    ReadBlock read_;      // none for a text held whole
    std::string held_;    // the text read in blocks and not yet let go
    std::string_view s_;  // the text held
    bool eof_ = true;     // every byte is held
    std::optional<util::Error> failure_;
    Dialect dialect_;
    std::size_t i_ = 0;  // where the reading stands
    bool done_ = false;  // the last statement was taken
    bool keep_text_ = true;
    std::optional<ScriptStatement> ready_;
    std::size_t begin_ = 0;  // where the statement being read begins
    // MySQL: what the client's commands depend on.
    bool pending_ = false;        // the statement being read holds code
    bool line_blank_ = true;      // only blanks lie before `i_` on its line
    bool ended_on_line_ = false;  // a statement (even empty) ended earlier on the line
    bool use_line_ = false;       // the statement is a USE line
    std::size_t parens_ = 0;      // PostgreSQL: parentheses open
    Mode mode_ = Mode::normal;
    bool escapes_ = false;
    int depth_ = 0;
    std::string tag_;
    std::string delimiter_ = ";";
    BodyRules body_;
    Word word_;
    LineCounter lines_;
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

struct StatementReader::Impl {
    template <typename... Args>
    explicit Impl(Args&&... args) : splitter(std::forward<Args>(args)...) {}
    Splitter splitter;
};

StatementReader::StatementReader(std::string_view script, Dialect dialect, std::size_t first_line)
    : impl_(std::make_unique<Impl>(script, dialect, first_line)) {}
StatementReader::StatementReader(ReadBlock read, Dialect dialect, std::size_t first_line)
    : impl_(std::make_unique<Impl>(std::move(read), dialect, first_line)) {}
StatementReader::StatementReader(StatementReader&&) noexcept = default;
StatementReader& StatementReader::operator=(StatementReader&&) noexcept = default;
StatementReader::~StatementReader() = default;

util::Result<std::optional<ScriptStatement>> StatementReader::next() {
    return impl_->splitter.next(true);
}

util::Result<std::size_t> StatementReader::count_rest() {
    std::size_t count = 0;
    for (;;) {
        TRY_ASSIGN(const std::optional<ScriptStatement> statement, impl_->splitter.next(false));
        if (!statement) return count;
        ++count;
    }
}

TextStatements::TextStatements(std::string_view script, Dialect dialect, std::size_t first_line)
    : script_(script),
      dialect_(dialect),
      first_line_(first_line),
      reader_(script, dialect, first_line) {}

util::Result<std::optional<ScriptStatement>> TextStatements::next() { return reader_.next(); }

util::Result<std::size_t> TextStatements::count() {
    if (!count_) {
        TRY_ASSIGN(count_, StatementReader(script_, dialect_, first_line_).count_rest());
    }
    return *count_;
}

std::unique_ptr<StatementStream> TextStatements::again() const {
    return std::make_unique<TextStatements>(script_, dialect_, first_line_);
}

BlockStatements::BlockStatements(Open open, Dialect dialect, std::size_t first_line)
    : open_(std::move(open)), dialect_(dialect), first_line_(first_line) {}

util::Result<std::optional<ScriptStatement>> BlockStatements::next() {
    if (!reader_) {
        TRY_ASSIGN(ReadBlock read, open_());
        reader_.emplace(std::move(read), dialect_, first_line_);
    }
    return reader_->next();
}

util::Result<std::size_t> BlockStatements::count() {
    if (!count_) {
        TRY_ASSIGN(ReadBlock read, open_());
        TRY_ASSIGN(count_, StatementReader(std::move(read), dialect_, first_line_).count_rest());
    }
    return *count_;
}

std::unique_ptr<StatementStream> BlockStatements::again() const {
    return std::make_unique<BlockStatements>(open_, dialect_, first_line_);
}

std::vector<ScriptStatement> split_script(std::string_view script, Dialect dialect) {
    std::vector<ScriptStatement> out;
    StatementReader reader(script, dialect);
    for (;;) {
        auto statement = reader.next();
        // A script its client refuses is cut no further.
        if (!statement || !*statement) return out;
        out.push_back(std::move(**statement));
    }
}

std::vector<std::string> split_sql_statements(std::string_view script, Dialect dialect) {
    std::vector<ScriptStatement> statements = split_script(script, dialect);
    std::vector<std::string> texts;
    texts.reserve(statements.size());
    for (ScriptStatement& statement : statements) texts.push_back(std::move(statement.text));
    return texts;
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
