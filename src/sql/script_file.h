#pragma once
// A script read from a file in blocks and handed out one statement at a
// time, so that a dump of any size runs in the memory of its largest
// statement plus a block. Statements are cut as split_script cuts them;
// their bytes pass as written (a dump may hold binary strings that are not
// UTF-8).
//
// With psql's lines on, as in a plain pg_dump file: a line that begins with
// a backslash where a statement would begin is handed out on its own as a
// meta-command, and after a statement that takes its data from the script
// (COPY ... FROM stdin) the lines that follow it, up to the line "\.", are
// read as its data instead of as statements.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/split.h"
#include "util/result.h"

namespace sql {

struct ScriptItem {
    ScriptStatement statement;
    bool meta_command = false;  // a psql line: the line itself, without its line end
};

class ScriptFileReader {
public:
    // Fills the span from the file and answers how many bytes it read; 0 at
    // the end of the file.
    using ReadBlock = std::function<util::Result<std::size_t>(std::span<char>)>;

    // Each read asks for `block_bytes` at least, and for as much as the
    // buffer holds when a statement outgrows it, so that each byte is cut a
    // bounded number of times.
    static constexpr std::size_t kBlockBytes = 1024 * 1024;
    ScriptFileReader(ReadBlock read, Dialect dialect, bool psql_lines,
                     std::size_t block_bytes = kBlockBytes);

    // The next statement; nothing once the file ends.
    util::Result<std::optional<ScriptItem>> next();

    // After the statement last handed out: the next lines of its data, whole
    // lines with their line ends, as many as the block holds; an empty view
    // after the line "\." (or at the end of the file). Statements go on after
    // that line.
    util::Result<std::string_view> next_data();

    // The bytes read from the file so far.
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    struct Pending {
        ScriptStatement statement;
        std::size_t end = 0;       // where the text after it begins, in the buffer
        std::size_t end_line = 0;  // the line there
    };

    util::Result<bool> read_more();
    util::Status split_more();
    void start_data();

    ReadBlock read_;
    Dialect dialect_;
    bool psql_lines_;
    std::size_t block_bytes_;
    std::string buffer_;
    std::size_t scan_ = 0;  // where the text not yet cut begins
    std::size_t line_ = 1;  // the line at scan_
    bool line_start_ = true;
    std::string delimiter_ = ";";
    bool eof_ = false;
    bool first_block_ = true;
    std::uint64_t bytes_read_ = 0;
    std::vector<Pending> pending_;
    std::size_t taken_ = 0;  // pending_ handed out
    std::optional<Pending> last_;
    bool data_may_start_ = false;  // a statement was just handed out
    bool in_data_ = false;
    bool skip_line_ = false;  // the data begins on the line after the statement
};

}  // namespace sql
