#pragma once
// The pieces of the dump's text, and the buffered writer that carries it to
// its output. Private to src/export (open to its tests).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace sql_export::detail {

// The first lines of every dump. The two SET lines after the foreign-key
// switch pin what a restore must not read differently from the export: an
// AUTO_INCREMENT value 0, zero dates, backslash escapes, TIMESTAMP values.
inline constexpr std::string_view kHeader =
    "-- Tessarond SQL export\n"
    "SET NAMES utf8mb4;\n"
    "SET FOREIGN_KEY_CHECKS=0;\n"
    "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO';\n"
    "SET TIME_ZONE='+00:00';\n"
    "\n";
inline constexpr std::string_view kFooter = "SET FOREIGN_KEY_CHECKS=1;\n";

// `name` with every backtick doubled, between backticks.
std::string quote_identifier(std::string_view name);

// A string literal for the statements the export sends: backslashes
// doubled, then every quote escaped (the export connection reads backslash
// escapes).
std::string quote_literal(std::string_view text);

// A text as a "-- " comment of the dump holds it, on one line whatever it
// is: a line feed as \n, a carriage return as \r and every other control
// byte (below 0x20, and 0x7F) as \xNN. A table's name or a server's message
// that broke the line would have its rest run as SQL on restore.
std::string comment_text(std::string_view text);

// Appends one non-NULL value as the dump writes it. Binary values (see
// is_binary_type) are 0x + hexadecimal ('' when empty); every other value is
// its bytes as sent, between single quotes, numbers too, with exactly six
// escapes: NUL \0, tab \t, line feed \n, carriage return \r, ' \' and \ \\.
void append_value(std::string& out, std::string_view bytes, bool binary);

// True for the column types whose values are bytes, not text: binary,
// varbinary, the blobs, bit and the geometry types (information_schema's
// DATA_TYPE, any case).
bool is_binary_type(std::string_view data_type);

// True for a column whose value the server computes (EXTRA holds "VIRTUAL
// GENERATED" or "STORED GENERATED"; MariaDB adds ", INVISIBLE" to some).
bool is_generated_column(std::string_view extra);

// The statement verb of a data mode: "REPLACE INTO", "INSERT IGNORE INTO",
// else "INSERT INTO".
std::string_view insert_verb(std::string_view data_mode);

// A CREATE statement as the dump writes it: the text as the server gave it,
// ";" after it when its right-trimmed text is empty or does not end with
// ";", then a blank line.
std::string create_statement(std::string_view ddl);

// The archive entry of a database's dump: "{name}.sql" with "/" and "\" as
// "_", so that no name climbs out of the folder it is unpacked into.
std::string zip_entry_name(std::string_view database);

// Where the dump's bytes go.
class Output {
public:
    virtual ~Output() = default;
    virtual util::Status write(std::string_view bytes) = 0;
};

// Collects the dump's text in a buffer of bounded size, hands full buffers
// to the output and counts every byte of the script.
class DumpWriter {
public:
    explicit DumpWriter(Output& output, std::size_t buffer_bytes = 1u << 20);
    util::Status append(std::string_view text);
    // Text written straight into the buffer, without a copy of its own:
    // append it to the string tail() answers, then call appended(), which
    // hands the buffer on once it reaches its bound. A piece written this
    // way stays in one piece, however long.
    std::string& tail() { return buffer_; }
    util::Status appended();
    util::Status flush();
    std::uint64_t bytes_written() const { return handed_on_ + buffer_.size(); }

private:
    Output& output_;
    std::size_t limit_;
    std::string buffer_;
    std::uint64_t handed_on_ = 0;  // bytes given to the output so far
};

// Writes one table's rows as INSERT statements of bounded size as they come:
// a statement's first line goes out with its first row, so nothing holds a
// batch. With L = max_insert_kb x 1024, a row costs its length plus 2 when
// the statement already holds rows; a statement that holds rows is ended
// before a row whose cost would take it above L (0: never). A row is never
// split: one longer than L forms a statement of its own.
class InsertWriter {
public:
    InsertWriter(DumpWriter& writer, std::string first_line, std::uint32_t max_insert_kb);
    util::Status add_row(std::string_view row_text);
    // A row written in place: append its text to the string begin_row()
    // answers, then call end_row(), which puts it into its statement.
    // Nothing else may be written to the DumpWriter in between.
    std::string& begin_row();
    util::Status end_row();
    util::Status finish();

private:
    DumpWriter& writer_;
    std::string first_line_;
    std::string next_first_line_;  // the end of a statement, then first_line_
    std::uint64_t limit_;
    std::uint64_t accumulated_ = 0;
    std::size_t row_start_ = 0;  // where the row being written begins in the tail
    bool open_ = false;
};

}  // namespace sql_export::detail
