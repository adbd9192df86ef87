#pragma once
// The answer of a query, built by every engine. Rows go straight into their
// answered form as they are read: a result of millions of cells never exists
// as a tree of values, nor as the engine's own copy beside the answer.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

using Millis = unsigned __int128;

// Appends `text` as a JSON string; invalid UTF-8 becomes U+FFFD (one per
// maximal invalid subpart).
void append_json_string(std::string& out, std::string_view text);

// The rows of a result, written cell by cell while the engine reads them,
// and answered as JSON text ("[[...],...]", lists of strings or nulls) or,
// for a caller that reads it (TableFormScope below), in their table form.
//
// The cells are kept as they will be answered, in blocks of kBlockRows rows:
// each block holds its cells' texts (UTF-8, already repaired) one after the
// other, the end of each cell's text and a null bit for each cell. Blocks
// never move once written, so a large result is never copied to make room;
// the answer takes them over one at a time and releases each once written,
// so at any moment the rows exist once plus at most one block.
class RowsJson {
public:
    // Rows in each block of the table form.
    static constexpr std::size_t kBlockRows = std::size_t{1} << 18;

    void begin_row();
    // A text cell; invalid UTF-8 is replaced by U+FFFD.
    void cell(std::string_view text);
    void null_cell();
    void end_row();

    std::size_t row_count() const { return row_ends_.size(); }
    // Bytes of the whole JSON text, brackets included.
    std::size_t size() const { return 2 + json_bytes_; }
    // The whole JSON text in one string.
    std::string text() const;
    // Appends the whole JSON text to `out` and leaves no rows behind; each
    // block is released once it is written.
    void move_to(std::string& out);

    // Whether the rows have a table form: every row has as many cells as the
    // first, and every block but the last holds kBlockRows rows.
    bool has_table_form() const;
    std::size_t column_count() const { return row_ends_.empty() ? 0 : row_ends_.front(); }
    // Bytes of the rows in the table form (after its row and column counts).
    std::size_t table_size() const;
    // Appends the rows in the table form (kTableMagic below) to `out`,
    // releasing each block once written; only when has_table_form().
    void move_table_to(std::string& out);

private:
    // Bytes that grow in place, in address space set aside for them at once:
    // nothing is copied to make room, only the pages written take memory,
    // and all of it goes back to the system with them.
    class Bytes {
    public:
        Bytes() = default;
        Bytes(std::size_t capacity, bool huge_from_start);
        ~Bytes();
        Bytes(const Bytes& other);
        Bytes& operator=(const Bytes& other);
        Bytes(Bytes&& other) noexcept;
        Bytes& operator=(Bytes&& other) noexcept;

        const char* data() const { return data_; }
        char* data() { return data_; }
        std::size_t size() const { return size_; }
        // Room for `n` more bytes, written by the caller; the size includes them.
        char* grow(std::size_t n) {
            if (capacity_ - size_ < n) make_room(n);
            char* at = data_ + size_;
            size_ += n;
            return at;
        }
        void append(const void* bytes, std::size_t n) {
            if (n > 0) std::memcpy(grow(n), bytes, n);
        }
        // Appends the bytes to `out` and leaves none.
        void move_to(std::string& out);

    private:
        void make_room(std::size_t n);
        char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    struct Block {
        Bytes texts;
        Bytes ends;   // the end of each cell's text in texts, a u32 each
        Bytes nulls;  // bit i % 8 of byte i / 8 set for a null cell i
        std::size_t cells = 0;
        std::size_t rows = 0;  // rows that end in this block
    };

    // Bytes of each of the block's ends in the table form: 1, 2 or 4.
    static unsigned ends_width(const Block& block, std::size_t columns);
    // The block the next cell goes in, with room for `bytes` more text.
    Block& block_for(std::size_t bytes);
    void end_cell(Block& block, bool null);
    // Writes the JSON text of every row into `out`, which has room for it;
    // with `release`, each of its blocks is let go once written.
    void write_json(char* out, std::vector<Block>* release) const;

    std::vector<Block> blocks_;
    // The cells before the end of each row, counted from the first row.
    std::vector<std::uint64_t> row_ends_;
    std::uint64_t cells_ = 0;
    std::size_t json_bytes_ = 0;  // of the JSON text without its outer brackets
    std::size_t row_cells_ = 0;   // cells of the row being written
    bool new_block_ = true;       // the next cell starts a block
    bool ragged_ = false;         // a row has another count of cells than the first
};

// The table form of a query's answer, all numbers little-endian:
//   "TQT2", u32 head size, head, padding to 4 bytes,
//   u32 row count, u32 column count, u32 rows per block (RowsJson::kBlockRows),
//   then for each block of rows (the last may hold fewer), its cells row by row:
//     u32 size of its texts,
//     u32 bytes of each end: 1 or 2 where every row's text in the block is at
//       most 255 or 65,535 bytes long, else 4,
//     with 1 or 2: u32 start of each row's text in the block's texts, then
//       the end of each cell's text as an offset from its row's start;
//     with 4: the end of each cell's text as an offset in the block's texts;
//       padding to 4,
//     the null bits (bit i % 8 of byte i / 8 set for a null cell i), padding to 4,
//     the cells' texts in UTF-8, one after the other, padding to 4.
// The head is the answer's JSON text with null in place of its rows, so
// that every other member keeps its text and its order.
inline constexpr std::string_view kTableMagic = "TQT2";

// A caller that reads the table form (the window's page) answers the
// commands it runs on this thread through this: while it lives, a query's
// answer whose JSON text would take more than `above_bytes` is the table
// form instead, when its rows have one. Nested scopes restore the outer one.
class TableFormScope {
public:
    explicit TableFormScope(std::optional<std::size_t> above_bytes);
    ~TableFormScope();
    TableFormScope(const TableFormScope&) = delete;
    TableFormScope& operator=(const TableFormScope&) = delete;

private:
    std::optional<std::size_t> outer_;
};

// What a run that succeeded says when it ended with a transaction of its
// own still open, which the program then rolled back.
inline constexpr std::string_view kOpenTransactionNotice =
    "El script terminó con una transacción abierta y se deshizo (ROLLBACK): lo hecho dentro de "
    "ella no se guardó (en MySQL, las tablas no transaccionales conservan sus cambios). Termina "
    "el script con COMMIT para guardarlo.";

struct QueryResult {
    std::vector<std::string> columns;
    RowsJson rows_json;
    std::uint64_t rows_affected = 0;
    Millis execution_ms = 0;
    bool is_select = false;
    // What the user must know beside the result (kOpenTransactionNotice).
    std::optional<std::string> notice;
};

// {"columns":[...],"rows":[...],"rows_affected":N,"execution_ms":N,"is_select":B}
// and ,"notice":"..." at the end when there is one.
// Takes the result: its rows move into the answer block by block, so a large
// result is never held twice. Inside a TableFormScope a large answer is its
// table form instead (it starts with kTableMagic, which no JSON text does).
std::string query_result_json(QueryResult&& result);
std::string query_result_json(const QueryResult& result);

// Whole milliseconds between two steady-clock points, rounded down.
Millis elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns);
std::uint64_t steady_now_ns();

}  // namespace sql
