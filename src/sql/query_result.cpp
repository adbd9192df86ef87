#include "sql/query_result.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace sql {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;
        if (b0 == 0xED && b1 > 0x9F) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        if (b0 == 0xF4 && b1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// Length of the maximal invalid subpart at s[i] (at least 1): the lead byte
// and the continuation bytes that still fit it.
std::size_t invalid_subpart_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need && i + len < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + len]);
        if (b < lo || b > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++len;
    }
    return len;
}

// A block also ends, after a row, once its texts take this much, so that
// every offset in it fits 32 bits.
constexpr std::size_t kBlockTextBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxBlockText = 0xFFFFFFFFu;
constexpr std::size_t kLongestReplacement = 3;  // of one invalid byte

// Whether any of 8 bytes is not plain.
constexpr bool not_plain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return ((word & kHigh) | below_space | has_zero_byte(word ^ (kOnes * '"')) |
            has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// Whether any of 8 bytes of valid UTF-8 needs an escape in a JSON string.
constexpr bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return (below_space | has_zero_byte(word ^ (kOnes * '"')) |
            has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The bytes an escape adds to an ASCII character in a JSON string.
constexpr std::size_t escape_extra(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 1;
        default:
            return c < 0x20 ? 5 : 0;
    }
}

// Appends `text` to `out` with each maximal invalid UTF-8 subpart replaced
// by U+FFFD; answers what escaping the result as a JSON string adds to it.
template <typename Out>
std::size_t append_repaired(Out& out, std::string_view text) {
    std::size_t extra = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const char* run = begin;  // the start of what is still to be copied
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (not_plain(word)) break;
            p += 8;
        }
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            extra += escape_extra(c);
            ++p;
            continue;
        }
        const auto at = static_cast<std::size_t>(p - begin);
        if (const std::size_t length = valid_sequence_length(text, at); length > 0) {
            p += length;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        out.append("\xEF\xBF\xBD", 3);
        p += invalid_subpart_length(text, at);
        run = p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    return extra;
}

// Writes valid UTF-8 as a JSON string at `out`; answers the end.
char* write_json_string(char* out, const char* p, std::size_t size) {
    const char* const end = p + size;
    *out++ = '"';
    while (p < end) {
        const char* run = p;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (needs_escape(word)) break;
            p += 8;
        }
        while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        *out++ = '\\';
        switch (c) {
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\r':
                *out++ = 'r';
                break;
            case '\t':
                *out++ = 't';
                break;
            default:
                std::memcpy(out, "u00", 3);
                out[3] = kHex[c >> 4];
                out[4] = kHex[c & 0xF];
                out += 5;
        }
    }
    *out++ = '"';
    return out;
}

std::uint32_t end_of(const auto& block, std::size_t cell) {
    std::uint32_t end;
    std::memcpy(&end, block.ends.data() + 4 * cell, 4);
    return end;
}

template <typename T>
void append_bytes(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void pad_to_4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

constexpr std::size_t aligned_4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

thread_local std::optional<std::size_t> t_table_form_above;

// Large buffers are written once from start to end, and a first touch of
// each page costs a fault: asking for huge pages cuts the faults of a large
// answer by the ratio of the two page sizes. Only the whole huge pages inside
// the buffer are asked for; where the system has none to give, nothing
// changes.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

void ask_for_huge_pages(char* data, std::size_t size) {
    if (size < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string u128_text(Millis value) {
    char buffer[40];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value > 0);
    return std::string(p, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t len = valid_sequence_length(text, i);
            if (len > 0) {
                out.append(text.data() + i, len);
                i += len;
            } else {
                // A maximal invalid subpart becomes one U+FFFD.
                out.append("\xEF\xBF\xBD");
                i += invalid_subpart_length(text, i);
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

// --- growing bytes -----------------------------------------------------------

namespace {

// What a block sets aside for each of its parts. Only the written pages
// take memory. The system is asked for huge pages, which cut the faults of
// a large result by their size: in a result's first block only past its
// first huge page, so that a small result takes no more than it writes.
constexpr std::size_t kTextsRoom = std::size_t{256} << 20;        // more moves, once
constexpr std::size_t kEndsRoom = RowsJson::kBlockRows * 4 * 64;  // 64 columns; more move
constexpr std::size_t kNullsRoom = RowsJson::kBlockRows * 64 / 8;

char* map_bytes(std::size_t capacity, bool huge_from_start) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const std::size_t small = huge_from_start ? 0 : kHugePage;
    if (capacity >= small + kHugePage) {
        (void)::madvise(static_cast<char*>(p) + small, capacity - small, MADV_HUGEPAGE);
    }
    return static_cast<char*>(p);
}

}  // namespace

RowsJson::Bytes::Bytes(std::size_t capacity, bool huge_from_start)
    : data_(map_bytes(capacity, huge_from_start)), capacity_(capacity) {}

RowsJson::Bytes::~Bytes() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

RowsJson::Bytes::Bytes(const Bytes& other) {
    if (other.data_ == nullptr) return;
    data_ = map_bytes(other.capacity_, other.size_ >= kHugePage);
    capacity_ = other.capacity_;
    append(other.data_, other.size_);
}

RowsJson::Bytes& RowsJson::Bytes::operator=(const Bytes& other) {
    if (this != &other) *this = Bytes(other);
    return *this;
}

RowsJson::Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

RowsJson::Bytes& RowsJson::Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void RowsJson::Bytes::make_room(std::size_t n) {
    // Only a part set aside too small for its block moves: texts of more
    // than 256 MiB, or the ends of more than 64 columns.
    Bytes larger(std::max(capacity_ * 2, size_ + n), true);
    larger.append(data_, size_);
    *this = std::move(larger);
}

// --- rows ----------------------------------------------------------------------

RowsJson::Block& RowsJson::block_for(std::size_t bytes) {
    // A cell that would take a block's texts past 32-bit offsets starts a
    // block of its own, even inside a row (the rows then have no table form).
    if (!new_block_ && blocks_.back().texts.size() + bytes * kLongestReplacement > kMaxBlockText)
        new_block_ = true;
    if (new_block_) {
        new_block_ = false;
        const bool later = !blocks_.empty();
        blocks_.push_back(Block{Bytes(kTextsRoom, later), Bytes(kEndsRoom, later),
                                Bytes(kNullsRoom, later), 0, 0});
    }
    return blocks_.back();
}

void RowsJson::end_cell(Block& block, bool null) {
    const std::size_t index = block.cells++;
    if (index % 8 == 0) *block.nulls.grow(1) = 0;
    if (null) block.nulls.data()[index / 8] |= static_cast<char>(1u << (index % 8));
    const auto end = static_cast<std::uint32_t>(block.texts.size());
    block.ends.append(&end, 4);
    ++cells_;
    ++row_cells_;
}

void RowsJson::begin_row() {
    json_bytes_ += row_ends_.empty() ? 1 : 2;  // the comma and "["
    row_cells_ = 0;
}

void RowsJson::cell(std::string_view text) {
    Block& block = block_for(text.size());
    const std::size_t before = block.texts.size();
    const std::size_t extra = append_repaired(block.texts, text);
    json_bytes_ += (row_cells_ > 0 ? 3 : 2) + (block.texts.size() - before) + extra;
    end_cell(block, false);
}

void RowsJson::null_cell() {
    Block& block = block_for(0);
    json_bytes_ += row_cells_ > 0 ? 5 : 4;
    end_cell(block, true);
}

void RowsJson::end_row() {
    json_bytes_ += 1;  // "]"
    if (!row_ends_.empty() && row_cells_ != column_count()) ragged_ = true;
    row_ends_.push_back(cells_);
    if (blocks_.empty() || new_block_) {
        // A row without cells still belongs to a block.
        block_for(0);
    }
    Block& block = blocks_.back();
    ++block.rows;
    if (block.rows == kBlockRows || block.texts.size() >= kBlockTextBytes) new_block_ = true;
    row_cells_ = 0;
}

void RowsJson::write_json(char* out, std::vector<Block>* release) const {
    *out++ = '[';
    std::size_t b = 0;  // where the next cell is: its block, and its place in it
    std::size_t i = 0;
    std::uint64_t cell = 0;
    for (std::size_t r = 0; r < row_ends_.size(); ++r) {
        if (r > 0) *out++ = ',';
        *out++ = '[';
        for (bool first = true; cell < row_ends_[r]; ++cell, ++i, first = false) {
            while (i == blocks_[b].cells) {
                if (release != nullptr) (*release)[b] = Block();
                ++b;
                i = 0;
            }
            const Block& block = blocks_[b];
            if (!first) *out++ = ',';
            if ((static_cast<unsigned char>(block.nulls.data()[i / 8]) >> (i % 8)) & 1) {
                std::memcpy(out, "null", 4);
                out += 4;
            } else {
                const std::uint32_t start = i == 0 ? 0 : end_of(block, i - 1);
                out = write_json_string(out, block.texts.data() + start, end_of(block, i) - start);
            }
        }
        *out++ = ']';
    }
    *out++ = ']';
}

std::string RowsJson::text() const {
    // The size is returned as known here: some libraries hand the callback
    // the capacity instead of the size asked for.
    const std::size_t total = size();
    std::string out;
    out.resize_and_overwrite(total, [this, total](char* data, std::size_t) {
        write_json(data, nullptr);
        return total;
    });
    return out;
}

void RowsJson::move_to(std::string& out) {
    const std::size_t at = out.size();
    const std::size_t total = at + size();
    out.resize_and_overwrite(total, [this, at, total](char* data, std::size_t) {
        write_json(data + at, &blocks_);
        return total;
    });
    *this = RowsJson();
}

bool RowsJson::has_table_form() const {
    if (ragged_ || row_ends_.size() > 0xFFFFFFFFu || column_count() > 0xFFFFFFFFu) return false;
    for (std::size_t b = 0; b + 1 < blocks_.size(); ++b) {
        if (blocks_[b].rows != kBlockRows) return false;
    }
    return true;
}

// The widest row of a block decides how its ends are written: as offsets
// from their row's start, in one byte or two, where every row's text fits;
// else as offsets from the block's start, in four.
unsigned RowsJson::ends_width(const Block& block, std::size_t columns) {
    if (columns == 0 || block.cells == 0) return 4;
    const char* ends = block.ends.data();
    std::uint32_t widest = 0;
    std::uint32_t start = 0;
    for (std::size_t last = columns - 1; last < block.cells; last += columns) {
        std::uint32_t end = 0;
        std::memcpy(&end, ends + 4 * last, 4);
        widest = std::max(widest, end - start);
        start = end;
    }
    return widest <= 0xFF ? 1 : widest <= 0xFFFF ? 2 : 4;
}

std::size_t RowsJson::table_size() const {
    const std::size_t columns = column_count();
    std::size_t bytes = 0;
    for (const Block& block : blocks_) {
        const unsigned width = ends_width(block, columns);
        const std::size_t starts =
            width == 4 ? 0 : 4 * (block.cells / std::max<std::size_t>(columns, 1));
        bytes += 8 + starts + aligned_4(width * block.cells) + aligned_4(block.nulls.size()) +
                 aligned_4(block.texts.size());
    }
    return bytes;
}

// Appends `part` to `out` a step at a time, handing each step's pages back
// to the system once copied: the rows are not held twice meanwhile.
void RowsJson::Bytes::move_to(std::string& out) {
    constexpr std::size_t kStep = std::size_t{4} << 20;  // a multiple of the page size
    for (std::size_t at = 0; at < size_; at += kStep) {
        const std::size_t n = std::min(kStep, size_ - at);
        out.append(data_ + at, n);
        if (n == kStep) (void)::madvise(data_ + at, n, MADV_DONTNEED);
    }
    *this = Bytes();
}

namespace {

// A block's ends as offsets from their row's start, `Narrow` bytes each,
// after the start of each row's text: for a block whose rows all fit.
template <typename Narrow>
void append_narrow_ends(std::string& out, const char* ends, std::size_t cells,
                        std::size_t columns) {
    std::uint32_t start = 0;
    for (std::size_t first = 0; first < cells; first += columns) {
        append_bytes(out, start);
        std::memcpy(&start, ends + 4 * (first + columns - 1), 4);
    }
    const std::size_t at = out.size();
    out.resize(at + sizeof(Narrow) * cells);
    char* to = out.data() + at;
    start = 0;
    for (std::size_t first = 0; first < cells; first += columns) {
        std::uint32_t end = start;
        for (std::size_t c = 0; c < columns; ++c) {
            std::memcpy(&end, ends + 4 * (first + c), 4);
            const auto offset = static_cast<Narrow>(end - start);
            std::memcpy(to, &offset, sizeof(Narrow));
            to += sizeof(Narrow);
        }
        start = end;
    }
    pad_to_4(out);
}

}  // namespace

void RowsJson::move_table_to(std::string& out) {
    const std::size_t columns = column_count();
    for (Block& block : blocks_) {
        const unsigned width = ends_width(block, columns);
        append_bytes(out, static_cast<std::uint32_t>(block.texts.size()));
        append_bytes(out, static_cast<std::uint32_t>(width));
        if (width == 1) {
            append_narrow_ends<std::uint8_t>(out, block.ends.data(), block.cells, columns);
        } else if (width == 2) {
            append_narrow_ends<std::uint16_t>(out, block.ends.data(), block.cells, columns);
        } else {
            block.ends.move_to(out);
        }
        block.ends = Bytes();
        block.nulls.move_to(out);
        pad_to_4(out);
        block.texts.move_to(out);
        pad_to_4(out);
        block = Block();
    }
    *this = RowsJson();
}

TableFormScope::TableFormScope(std::optional<std::size_t> above_bytes)
    : outer_(std::exchange(t_table_form_above, above_bytes)) {}

TableFormScope::~TableFormScope() { t_table_form_above = outer_; }

std::string query_result_json(QueryResult&& result) {
    std::string head = "{\"columns\":[";
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        if (i > 0) head.push_back(',');
        append_json_string(head, result.columns[i]);
    }
    head.append("],\"rows\":");
    std::string tail = ",\"rows_affected\":";
    tail.append(std::to_string(result.rows_affected));
    tail.append(",\"execution_ms\":");
    tail.append(u128_text(result.execution_ms));
    tail.append(",\"is_select\":");
    tail.append(result.is_select ? "true" : "false");
    if (result.notice) {
        tail.append(",\"notice\":");
        append_json_string(tail, *result.notice);
    }
    tail.push_back('}');

    const RowsJson& rows = result.rows_json;
    const std::size_t json_size = head.size() + rows.size() + tail.size();
    if (t_table_form_above && json_size > *t_table_form_above && rows.has_table_form()) {
        // The head is the answer with null in place of its rows.
        head.append("null");
        head.append(tail);
        std::string out;
        out.reserve(aligned_4(8 + head.size()) + 12 + rows.table_size());
        ask_for_huge_pages(out.data(), out.capacity());
        out.append(kTableMagic);
        append_bytes(out, static_cast<std::uint32_t>(head.size()));
        out.append(head);
        pad_to_4(out);
        append_bytes(out, static_cast<std::uint32_t>(rows.row_count()));
        append_bytes(out, static_cast<std::uint32_t>(rows.column_count()));
        append_bytes(out, static_cast<std::uint32_t>(RowsJson::kBlockRows));
        result.rows_json.move_table_to(out);
        return out;
    }

    // One buffer of the answer's exact size; the rows' blocks are released
    // as they are written into it.
    std::string out;
    out.reserve(json_size);
    ask_for_huge_pages(out.data(), out.capacity());
    out.append(head);
    result.rows_json.move_to(out);
    out.append(tail);
    return out;
}

std::string query_result_json(const QueryResult& result) {
    return query_result_json(QueryResult(result));
}

Millis elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns) {
    return end_ns <= start_ns ? 0 : static_cast<Millis>((end_ns - start_ns) / 1'000'000);
}

std::uint64_t steady_now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace sql
