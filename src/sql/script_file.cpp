/*
 * Hands out a script's statements one at a time, counting the bytes as blocks are read. With psql
 * lines on, next cuts a leading backslash line off the statement it was joined to, returns it as a
 * meta-command and keeps the remainder in after_line_ for the following call.
 */
#include "sql/script_file.h"

#include <algorithm>

#include "util/text.h"

namespace sql {
namespace {

std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

ReadBlock counting(ReadBlock read, std::shared_ptr<std::uint64_t> bytes) {
    // The counter is held by shared pointer, so it doesn't depend on where the ScriptFileReader
    // itself lives.
    return [read = std::move(read), bytes](std::span<char> into) -> util::Result<std::size_t> {
        TRY_ASSIGN(const std::size_t got, read(into));
        *bytes += got;
        return got;
    };
}

}  // namespace

ScriptFileReader::ScriptFileReader(ReadBlock read, Dialect dialect, bool psql_lines)
    : bytes_read_(std::make_shared<std::uint64_t>(0)),
      psql_lines_(psql_lines),
      reader_(counting(std::move(read), bytes_read_), dialect) {}

util::Result<std::optional<ScriptItem>> ScriptFileReader::next() {
    std::optional<ScriptStatement> statement;
    if (after_line_) {
        statement = std::move(after_line_);
        // A moved-from optional still holds a value, so without the reset the next call would take
        // this branch again.
        after_line_.reset();
    } else {
        TRY_ASSIGN(statement, reader_.next());
    }
    if (!statement) return std::nullopt;
    if (psql_lines_) {
        // psql reads a backslash line where a statement begins as its own
        // command; the statement reader, knowing no such lines, joined it
        // to the statement after it.
        const std::string_view text = statement->text;
        const std::string_view code = skip_leading_comments(text, Dialect::postgres);
        if (code.starts_with('\\')) {
            const std::size_t newline = code.find('\n');
            std::string_view command = code.substr(0, newline);
            if (command.ends_with('\r')) command.remove_suffix(1);
            ScriptItem meta{ScriptStatement{std::string(command), statement->line}, true};
            if (newline != std::string_view::npos) {
                const std::string_view after = code.substr(newline + 1);
                const std::string_view rest = util::trim_unicode(after);
                const std::string_view rest_code = skip_leading_comments(rest, Dialect::postgres);
                if (!rest_code.empty()) {
                    const std::size_t line =
                        statement->line + 1 +
                        count_lines(after.substr(
                            0, static_cast<std::size_t>(rest_code.data() - after.data())));
                    // Copied, as the views point into a statement that ends with this call. The
                    // next call checks this text for a backslash again, so consecutive psql lines
                    // come out one by one.
                    after_line_ = ScriptStatement{std::string(rest), line};
                }
            }
            return meta;
        }
    }
    return ScriptItem{std::move(*statement), false};
}

util::Result<std::string_view> ScriptFileReader::next_data() { return reader_.next_data(); }

}  // namespace sql
