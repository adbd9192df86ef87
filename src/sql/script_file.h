#pragma once
// A script read from a file in blocks and handed out one statement at a
// time (StatementReader), with the count of the bytes read for a progress
// line. Statements' bytes pass as written (a dump may hold binary strings
// that are not UTF-8).
//
// With psql's lines on, as in a plain pg_dump file: a line that begins with
// a backslash where a statement would begin is handed out on its own as a
// meta-command, and after a statement that takes its data from the script
// (COPY ... FROM stdin) next_data() reads the lines that follow it, up to the
// line "\.", as its data.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/split.h"
#include "sql/statement_reader.h"
#include "util/result.h"

namespace sql {

struct ScriptItem {
    ScriptStatement statement;
    bool meta_command = false;  // a psql line: the line itself, without its line end
};

class ScriptFileReader {
public:
    ScriptFileReader(ReadBlock read, Dialect dialect, bool psql_lines);

    // The next statement or psql line; nothing once the file ends.
    util::Result<std::optional<ScriptItem>> next();

    // After the statement last handed out: the next lines of its data, whole
    // lines with their line ends; an empty view after the line "\." (or at the
    // end of the file). The view lasts until the next call.
    util::Result<std::string_view> next_data();

    // The bytes read from the file so far.
    std::uint64_t bytes_read() const { return *bytes_read_; }

private:
    std::shared_ptr<std::uint64_t> bytes_read_;
    bool psql_lines_;
    StatementReader reader_;
    // What followed a psql line in the text the reader cut as one statement.
    std::optional<ScriptStatement> after_line_;
};

}  // namespace sql
