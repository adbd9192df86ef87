// The statement splitter and the row tests of each dialect.
//
// Input: the first byte picks the dialect, the rest is the script.
// Properties:
//  - the statements, in order, are the script's code: between two of them
//    there is at least one ";", and outside them only white space, comments
//    and ";" (a statement keeps its own leading comments); each one's line
//    is the line where its code begins. On MySQL a "use" line of the client
//    ends at its line's end without ";", and from the first DELIMITER line
//    that the client takes for its command (at the start of a line, between
//    two statements) the ends are others: from there on the statements are
//    only slices of the script in order. A script the reader refuses (a
//    DELIMITER after a statement on its line) is checked up to there;
//  - SQLite: each statement ends where sqlite3_complete says a statement
//    ends (where no Unicode white space, which the splitter trims and so
//    parts words with, and no NUL byte lies in it);
//  - every statement is trimmed, not empty and not only comments;
//  - the statements joined again with ";" split into the same statements
//    (for PostgreSQL only where no statement followed a non-ASCII byte: a
//    dollar quote or an E'' text right after one reads differently once
//    the white space before it is trimmed; for MySQL not where a DELIMITER
//    line changed the ends or a "use" line ended one);
//  - the row test of a statement looks at its first word after comments,
//    lower-cased in full, whatever the length of what follows.

#include "sql/split.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sql/statement_reader.h"
#include "util/text.h"

namespace {

using sql::Dialect;

constexpr std::array<Dialect, 4> kDialects = {Dialect::generic, Dialect::mysql, Dialect::postgres,
                                              Dialect::sqlite};

// What lies from one position of the script up to the next code: white
// space, comments and ";".
struct Gap {
    std::size_t code = 0;             // where the next code starts (or the end)
    std::size_t after_semicolon = 0;  // just after the last ";" of the gap
    bool semicolon = false;
};

Gap skip_gap(std::string_view script, std::size_t pos, Dialect dialect) {
    Gap gap;
    for (;;) {
        const std::string_view after = sql::skip_leading_comments(script.substr(pos), dialect);
        if (after.empty()) {
            gap.code = script.size();  // white space, or a comment to the end
            return gap;
        }
        pos = script.size() - after.size();
        // MySQL: "--" with nothing after it in its statement counts as a
        // comment there, so such a statement is only comments.
        if (dialect == Dialect::mysql && after.starts_with("--")) {
            const std::string_view rest = util::trim_unicode_start(after.substr(2));
            if (rest.empty() || rest.front() == ';') {
                pos = script.size() - rest.size();
                continue;
            }
        }
        if (after.front() != ';') {
            gap.code = pos;
            return gap;
        }
        ++pos;
        gap.semicolon = true;
        gap.after_semicolon = pos;
    }
}

bool reference_returns_rows(std::string_view statement, Dialect dialect) {
    static constexpr std::array<std::string_view, 6> kGeneric = {"select", "with",   "explain",
                                                                 "show",   "table ", "values"};
    static constexpr std::array<std::string_view, 8> kMysql = {
        "select", "with", "show", "explain", "describe", "desc ", "table ", "values"};
    static constexpr std::array<std::string_view, 5> kSqlite = {"select", "with", "explain",
                                                                "pragma", "values"};
    const std::string lowered =
        util::to_lower_unicode(sql::skip_leading_comments(statement, dialect));
    const auto starts = [&](const auto& prefixes) {
        for (std::string_view prefix : prefixes) {
            if (std::string_view(lowered).starts_with(prefix)) return true;
        }
        return false;
    };
    switch (dialect) {
        case Dialect::mysql:
            return starts(kMysql);
        case Dialect::sqlite:
            return starts(kSqlite);
        case Dialect::generic:
        case Dialect::postgres:
            break;
    }
    return starts(kGeneric);
}

// Whether only blanks lie between the start of its line and `pos`.
bool starts_line(std::string_view script, std::size_t pos) {
    while (pos > 0 && (script[pos - 1] == ' ' || script[pos - 1] == '\t')) --pos;
    return pos == 0 || script[pos - 1] == '\n';
}

// Whether the code at `pos` begins with the client's command `word` (lower
// case) and a blank.
bool command_at(std::string_view script, std::size_t pos, std::string_view word) {
    if (script.size() - pos <= word.size()) return false;
    if (util::to_lower_ascii(script.substr(pos, word.size())) != word) return false;
    const char after = script[pos + word.size()];
    return after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '\v' ||
           after == '\f';
}

bool holds_unicode_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto code_point = util::utf8_next(text, at);
        if (!code_point) {
            ++at;
        } else if (*code_point >= 0x80 && util::is_unicode_white_space(*code_point)) {
            return true;
        }
    }
    return false;
}

// SQLite's own reading: the statement is complete with its ";" (all but the
// last, which the script's end may leave open), and at none of its own
// semicolons before.
void check_sqlite_end(const std::string& statement, bool last) {
    if (statement.find('\0') != std::string::npos || holds_unicode_white_space(statement)) return;
    FUZZ_CHECK(last || sqlite3_complete((statement + "\n;").c_str()) == 1,
               "sqlite3_complete sees no end after {}", fuzz::shown(statement));
    for (std::size_t at = statement.find(';'); at != std::string::npos;
         at = statement.find(';', at + 1)) {
        FUZZ_CHECK(sqlite3_complete(statement.substr(0, at + 1).c_str()) == 0,
                   "sqlite3_complete ends {} at {}", fuzz::shown(statement), at);
    }
}

std::size_t line_of(std::string_view script, std::size_t pos) {
    return 1 + static_cast<std::size_t>(std::count(
                   script.begin(), script.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

}  // namespace

FUZZ_TARGET {
    if (size == 0) return 0;
    const Dialect dialect = kDialects[data[0] % kDialects.size()];
    std::string_view script = fuzz::text_of(data + 1, size - 1);
    const std::vector<sql::ScriptStatement> split = sql::split_script(script, dialect);
    std::vector<std::string> statements;
    for (const sql::ScriptStatement& statement : split) statements.push_back(statement.text);
    FUZZ_CHECK(sql::split_sql_statements(script, dialect) == statements,
               "the texts differ from the statements");

    // A script the reader refuses is read up to there.
    sql::StatementReader reader(script, dialect);
    const bool refused = !reader.count_rest();

    if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
    bool other_ends = false;
    bool after_use_line = false;
    bool use_lines = false;
    std::size_t pos = 0;
    bool context_kept = true;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const std::string& statement = statements[i];
        FUZZ_CHECK(!statement.empty(), "statement {} is empty", i);
        FUZZ_CHECK(util::trim_unicode(statement) == statement, "statement {} not trimmed: {}", i,
                   fuzz::shown(statement));
        const std::string_view code = sql::skip_leading_comments(statement, dialect);
        FUZZ_CHECK(!code.empty(), "statement {} is only comments: {}", i, fuzz::shown(statement));
        FUZZ_CHECK(
            sql::returns_rows(statement, dialect) == reference_returns_rows(statement, dialect),
            "row test of {}", fuzz::shown(statement));
        if (dialect == Dialect::sqlite) check_sqlite_end(statement, i + 1 == statements.size());
        if (dialect == Dialect::mysql && !other_ends) {
            // A DELIMITER line the client takes for its command changes the
            // ends from here on.
            const Gap gap = skip_gap(script, pos, dialect);
            if (gap.code < script.size() && starts_line(script, gap.code) &&
                command_at(script, gap.code, "delimiter")) {
                other_ends = true;
            }
        }
        if (other_ends) {
            const std::size_t at = script.find(statement, pos);
            FUZZ_CHECK(at != std::string_view::npos, "statement {} is no slice of the script: {}",
                       i, fuzz::shown(statement));
            pos = at + statement.size();
            continue;
        }

        const Gap gap = skip_gap(script, pos, dialect);
        FUZZ_CHECK(i == 0 || gap.semicolon || after_use_line,
                   "statements {} and {} have no \";\" between them", i - 1, i);
        after_use_line = dialect == Dialect::mysql && starts_line(script, gap.code) &&
                         command_at(script, gap.code, "use");
        use_lines = use_lines || after_use_line;
        FUZZ_CHECK(script.substr(gap.code).starts_with(code),
                   "statement {} is not the script's next code\nstatement: {}\nscript at {}: {}", i,
                   fuzz::shown(statement), gap.code, fuzz::shown(script.substr(gap.code, 80)));
        const std::size_t segment = gap.semicolon ? gap.after_semicolon : pos;
        const std::string_view lead =
            util::trim_unicode_start(script.substr(segment, gap.code - segment));
        FUZZ_CHECK(std::string_view(statement).substr(0, statement.size() - code.size()) == lead,
                   "statement {} does not keep the comments before it: {} vs {}", i,
                   fuzz::shown(statement), fuzz::shown(lead));
        FUZZ_CHECK(split[i].line == line_of(script, gap.code), "statement {} has line {}, not {}",
                   i, split[i].line, line_of(script, gap.code));
        const std::size_t start = gap.code - lead.size();
        if (start > 0 && static_cast<unsigned char>(script[start - 1]) >= 0x80)
            context_kept = false;
        pos = gap.code + code.size();
    }
    if (!other_ends && !refused) {
        const Gap tail = skip_gap(script, pos, dialect);
        // A last DELIMITER line is the client's command, no statement.
        if (dialect == Dialect::mysql && tail.code < script.size() &&
            starts_line(script, tail.code) && command_at(script, tail.code, "delimiter")) {
            return 0;
        }
        FUZZ_CHECK(tail.code == script.size(), "code after the last statement is lost: {}",
                   fuzz::shown(script.substr(tail.code, 80)));
    }

    if ((dialect != Dialect::postgres || context_kept) && !other_ends && !refused && !use_lines) {
        std::string joined;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            joined += '\n';
            joined += statements[i];
            if (i + 1 < statements.size()) joined += "\n;";
        }
        const std::vector<std::string> again = sql::split_sql_statements(joined, dialect);
        FUZZ_CHECK(again == statements, "the joined statements split otherwise: {} gave {} of {}",
                   fuzz::shown(joined), again.size(), statements.size());
    }

    // Any text at all, not only a statement of the splitter's.
    FUZZ_CHECK(sql::returns_rows(script, dialect) == reference_returns_rows(script, dialect),
               "row test of {}", fuzz::shown(script.substr(0, 80)));
    return 0;
}
