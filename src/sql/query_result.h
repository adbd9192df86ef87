#pragma once
// The answer of a query, built by every engine. Rows go straight into their
// JSON text as they are read: a result of millions of cells never exists as
// a tree of values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

using Millis = unsigned __int128;

// Appends `text` as a JSON string; invalid UTF-8 becomes U+FFFD (one per
// maximal invalid subpart).
void append_json_string(std::string& out, std::string_view text);

// Writes rows as the JSON text of a list of lists of strings or nulls.
class RowsWriter {
public:
    void begin_row();
    // A text cell; invalid UTF-8 is replaced by U+FFFD.
    void cell(std::string_view text);
    void null_cell();
    void end_row();

    std::size_t row_count() const { return rows_; }
    // The JSON text "[[...],...]" of all rows written.
    std::string take_json();

private:
    std::string json_ = "[";
    std::size_t rows_ = 0;
    bool first_cell_ = true;
};

struct QueryResult {
    std::vector<std::string> columns;
    std::string rows_json = "[]";  // JSON list of rows, from RowsWriter::take_json
    std::size_t row_count = 0;
    std::uint64_t rows_affected = 0;
    Millis execution_ms = 0;
    bool is_select = false;
};

// {"columns":[...],"rows":[...],"rows_affected":N,"execution_ms":N,"is_select":B}
// Takes the result: the rows' text becomes the answer in place, so a large
// result is never held twice.
std::string query_result_json(QueryResult&& result);
std::string query_result_json(const QueryResult& result);

// Whole milliseconds between two steady-clock points, rounded down.
Millis elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns);
std::uint64_t steady_now_ns();

}  // namespace sql
