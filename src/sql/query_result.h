#pragma once
// The answer of a query, built by every engine. Rows go straight into their
// JSON text as they are read: a result of millions of cells never exists as
// a tree of values, nor as the engine's own copy beside the answer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

using Millis = unsigned __int128;

// Appends `text` as a JSON string; invalid UTF-8 becomes U+FFFD (one per
// maximal invalid subpart).
void append_json_string(std::string& out, std::string_view text);

// The JSON text of a result's rows, a list of lists of strings or nulls
// ("[[...],...]"), written cell by cell while the engine reads the rows.
//
// The text grows in blocks that never move once written: a large result is
// never copied to make room, and never held twice. The answer takes the
// blocks over one at a time (query_result_json), releasing each as soon as
// it is copied, so at any moment the rows exist once plus at most one block.
class RowsJson {
public:
    RowsJson() = default;
    RowsJson(const RowsJson& other);
    RowsJson& operator=(const RowsJson& other);
    RowsJson(RowsJson&& other) noexcept;
    RowsJson& operator=(RowsJson&& other) noexcept;
    ~RowsJson() = default;

    void begin_row();
    // A text cell; invalid UTF-8 is replaced by U+FFFD.
    void cell(std::string_view text);
    void null_cell();
    void end_row();

    std::size_t row_count() const { return rows_; }
    // Bytes of the whole text, brackets included.
    std::size_t size() const;
    // The whole text in one string.
    std::string text() const;
    // Appends the whole text to `out` and leaves no rows behind; each block
    // is released once it is copied.
    void move_to(std::string& out);

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;  // bytes written; for the last block see pos_
    };

    // Makes sure that at least `bytes` can be written at pos_.
    void reserve_room(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - pos_) < bytes) add_block(bytes);
    }
    void add_block(std::size_t at_least);
    void close_last_block();
    void write_escaped(std::string_view text);
    // Calls `visit(data, size)` for the written bytes of each block in turn.
    template <typename Visit>
    void for_each_block(Visit visit) const {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const char* data = blocks_[i].bytes.get();
            visit(data,
                  i + 1 < blocks_.size() ? blocks_[i].size : static_cast<std::size_t>(pos_ - data));
        }
    }

    std::vector<Block> blocks_;  // the last one is written from pos_ up to end_
    char* pos_ = nullptr;
    char* end_ = nullptr;
    std::size_t closed_bytes_ = 0;  // bytes of the blocks before the last
    std::size_t next_block_ = 0;    // capacity of the next block; 0 before the first
    std::size_t rows_ = 0;
    bool first_cell_ = true;
};

struct QueryResult {
    std::vector<std::string> columns;
    RowsJson rows_json;
    std::uint64_t rows_affected = 0;
    Millis execution_ms = 0;
    bool is_select = false;
};

// {"columns":[...],"rows":[...],"rows_affected":N,"execution_ms":N,"is_select":B}
// Takes the result: its rows move into the answer block by block, so a large
// result is never held twice.
std::string query_result_json(QueryResult&& result);
std::string query_result_json(const QueryResult& result);

// Whole milliseconds between two steady-clock points, rounded down.
Millis elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns);
std::uint64_t steady_now_ns();

}  // namespace sql
