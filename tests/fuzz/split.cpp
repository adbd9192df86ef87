// The statement splitter and the row tests of each dialect.
//
// Input: the first byte picks the dialect, the rest is the script.
// Properties:
//  - the statements, in order, are the script's code: between two of them
//    there is at least one ";", and outside them only white space, comments
//    and ";" (a statement keeps its own leading comments); each one's line
//    is the line where its code begins. A MySQL script that may hold a
//    DELIMITER line has other ends, and there the statements are only
//    slices of the script in order;
//  - every statement is trimmed, not empty and not only comments;
//  - the statements joined again with ";" split into the same statements
//    (for PostgreSQL only where no statement followed a non-ASCII byte: a
//    dollar quote or an E'' text right after one reads differently once
//    the white space before it is trimmed; for MySQL not where a DELIMITER
//    line may have changed the ends);
//  - the row test of a statement looks at its first word after comments,
//    lower-cased in full, whatever the length of what follows.

#include "sql/split.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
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

// Whether a MySQL script may hold a DELIMITER line.
bool may_change_delimiter(std::string_view script, Dialect dialect) {
    return dialect == Dialect::mysql &&
           util::to_lower_ascii(script).find("delimiter") != std::string::npos;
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

    if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
    const bool other_ends = may_change_delimiter(script, dialect);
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
        if (other_ends) {
            const std::size_t at = script.find(statement, pos);
            FUZZ_CHECK(at != std::string_view::npos, "statement {} is no slice of the script: {}",
                       i, fuzz::shown(statement));
            pos = at + statement.size();
            continue;
        }

        const Gap gap = skip_gap(script, pos, dialect);
        FUZZ_CHECK(i == 0 || gap.semicolon, "statements {} and {} have no \";\" between them",
                   i - 1, i);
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
    if (!other_ends) {
        const Gap tail = skip_gap(script, pos, dialect);
        FUZZ_CHECK(tail.code == script.size(), "code after the last statement is lost: {}",
                   fuzz::shown(script.substr(tail.code, 80)));
    }

    if ((dialect != Dialect::postgres || context_kept) && !other_ends) {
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
