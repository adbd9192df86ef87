// The readers of what a server sends back as text: the monitor's counters
// and statement texts, and the cells of the grant tables that the accounts
// read; with the escapes that carry such texts back into statements.
//
// Input: any bytes, used as a counter's value, a statement text, a cell and
// a name.
// Properties:
//  - a counter reads as its decimal value (one leading "+", at most
//    2^64-1) or 0, and the formatted uptime and byte counts are ASCII; other
//    counters are shown unchanged;
//  - the first two words are those between Unicode white space, a byte that
//    is not UTF-8 belonging to a word;
//  - a grant-table number reads exactly when it is decimal digits (one
//    leading "+") that fit 64 bits, a limit only within 32 bits;
//  - a privilege flag counts only for "Y" or "y";
//  - a database name escaped for a grant, read as the server reads a grant's
//    name ('_' and '%' wildcards, '\' taking the next byte literally), is
//    that one name and no pattern;
//  - the upper case of a catalogue word is the ASCII upper case of ASCII
//    text and nothing for text that is not UTF-8;
//  - a quoted password or database condition leaves its statement one
//    statement for the splitter.

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "monitor/rules.h"
#include "sql/split.h"
#include "users/statements.h"
#include "util/text.h"

namespace {

std::optional<std::uint64_t> reference_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while (at < text.size()) {
        std::size_t next = at;
        const auto cp = util::utf8_next(text, next);
        if (!cp) next = at + 1;
        const bool white = cp && util::is_unicode_white_space(*cp);
        if (white && start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = at;
        }
        at = next;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

void check_counters(std::string_view text) {
    const std::uint64_t value = monitor::read_unsigned_decimal(text);
    FUZZ_CHECK(value == reference_decimal(text).value_or(0), "counter {} reads {}",
               fuzz::shown(text), value);
    for (const char* key : {"Uptime", "Bytes_sent", "temp_bytes"}) {
        const std::string shown = monitor::format_metric_value(key, text);
        FUZZ_CHECK(!shown.empty() && is_ascii(shown), "{} {} shown as {}", key, fuzz::shown(text),
                   fuzz::shown(shown));
    }
    FUZZ_CHECK(monitor::format_metric_value("Threads_running", text) == text, "{} changed",
               fuzz::shown(text));

    const auto words = words_of(text);
    std::string expected;
    for (std::size_t i = 0; i < words.size() && i < 2; ++i) {
        if (i > 0) expected.push_back(' ');
        expected.append(words[i]);
    }
    const std::string two = monitor::first_two_words(text);
    FUZZ_CHECK(two == expected, "first two words of {}: {} instead of {}", fuzz::shown(text),
               fuzz::shown(two), fuzz::shown(expected));
}

void check_grant_cells(std::string_view text) {
    auto columns = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "User", "Db", "MAX_QUESTIONS", "max_user_connections", "select_priv", "Grant_priv"});
    const std::string cell(text);
    const mysql_driver::MysqlRow row{{"bob", cell, cell, cell, cell, cell}, columns};

    const auto number = users::mysql_row_named_u64(row, "max_questions");
    FUZZ_CHECK(number == reference_decimal(text), "grant-table number {}", fuzz::shown(text));
    const auto limits = users::mysql_row_resource_limits(row);
    const bool limit_fits = number && *number <= UINT32_MAX;
    FUZZ_CHECK(limits.max_questions_per_hour.has_value() == limit_fits &&
                   (!limit_fits || *limits.max_questions_per_hour == *number),
               "limit {}", fuzz::shown(text));

    const bool yes = text == "Y" || text == "y";
    const auto privileges = users::mysql_row_privileges(row, users::Level::Database);
    FUZZ_CHECK(privileges.grant_option == yes &&
                   privileges.privileges.size() == static_cast<std::size_t>(yes),
               "privileges of {}", fuzz::shown(text));

    const auto grant = users::mysql_row_to_database_grant(row, "fallback");
    FUZZ_CHECK(grant.has_value(), "no grant for {}", fuzz::shown(text));
}

// The one name a grant's database spelling stands for; nothing for a
// pattern.
std::optional<std::string> grant_literal(std::string_view spelling) {
    std::string out;
    for (std::size_t i = 0; i < spelling.size(); ++i) {
        if (spelling[i] == '\\' && i + 1 < spelling.size()) {
            out.push_back(spelling[++i]);
        } else if (spelling[i] == '_' || spelling[i] == '%') {
            return std::nullopt;
        } else {
            out.push_back(spelling[i]);
        }
    }
    return out;
}

void check_escapes(std::string_view text) {
    const std::string escaped = users::escape_database_wildcards(text);
    FUZZ_CHECK(grant_literal(escaped) == std::string(text), "database name {} as {}",
               fuzz::shown(text), fuzz::shown(escaped));

    const auto upper = users::ascii_upper_case(text);
    if (!util::validate_utf8(text)) {
        FUZZ_CHECK(!upper, "upper case of {}", fuzz::shown(text));
    } else if (is_ascii(text)) {
        FUZZ_CHECK(upper && *upper == util::to_upper_ascii(text), "upper case of {}",
                   fuzz::shown(text));
    }
    if (upper) FUZZ_CHECK(is_ascii(*upper), "upper case of {}", fuzz::shown(text));

    for (const std::string& statement :
         {"ALTER USER 'bob'@'%' IDENTIFIED BY " + users::quoted_password(text),
          "SELECT * FROM mysql.db WHERE " + users::database_name_condition(text)}) {
        const auto statements =
            sql::split_sql_statements(statement + ";\nSELECT 1;", sql::Dialect::mysql);
        FUZZ_CHECK(statements.size() == 2 && statements[0] == statement, "{} splits into {}",
                   fuzz::shown(statement), statements.size());
    }
}

}  // namespace

FUZZ_TARGET {
    const std::string_view text = fuzz::text_of(data, size);
    check_counters(text);
    check_grant_cells(text);
    check_escapes(text);
    return 0;
}
