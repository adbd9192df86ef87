#include "sql/query_result.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

// What rows are written in: a first block that suits a small answer, then
// each block twice the one before, up to blocks so large that the allocator
// maps each of its own and hands it back to the system once released.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 64 * 1024 * 1024;
// The longest text one character of a cell becomes ("\u00XX"), and the
// least room worth starting a run of plain characters in.
constexpr std::size_t kLongestEscape = 6;
constexpr std::size_t kShortestRun = 16;

// A character that a JSON string holds as itself.
constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether any of 8 bytes is not plain.
constexpr bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return ((word & kHigh) | below_space | has_zero_byte(word ^ (kOnes * '"')) |
            has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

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

RowsJson::RowsJson(const RowsJson& other)
    : next_block_(other.next_block_), rows_(other.rows_), first_cell_(other.first_cell_) {
    // The copy keeps the text in one block of its exact size.
    const std::size_t bytes = other.size() - 2;
    if (bytes == 0) return;
    Block block{std::make_unique_for_overwrite<char[]>(bytes), bytes};
    char* out = block.bytes.get();
    other.for_each_block([&out](const char* data, std::size_t size) {
        std::memcpy(out, data, size);
        out += size;
    });
    pos_ = end_ = out;
    blocks_.push_back(std::move(block));
}

RowsJson& RowsJson::operator=(const RowsJson& other) {
    if (this != &other) *this = RowsJson(other);
    return *this;
}

RowsJson::RowsJson(RowsJson&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      pos_(std::exchange(other.pos_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      closed_bytes_(std::exchange(other.closed_bytes_, 0)),
      next_block_(std::exchange(other.next_block_, 0)),
      rows_(std::exchange(other.rows_, 0)),
      first_cell_(std::exchange(other.first_cell_, true)) {
    other.blocks_.clear();
}

RowsJson& RowsJson::operator=(RowsJson&& other) noexcept {
    if (this != &other) {
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        pos_ = std::exchange(other.pos_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        closed_bytes_ = std::exchange(other.closed_bytes_, 0);
        next_block_ = std::exchange(other.next_block_, 0);
        rows_ = std::exchange(other.rows_, 0);
        first_cell_ = std::exchange(other.first_cell_, true);
    }
    return *this;
}

void RowsJson::close_last_block() {
    if (blocks_.empty()) return;
    Block& last = blocks_.back();
    last.size = static_cast<std::size_t>(pos_ - last.bytes.get());
    closed_bytes_ += last.size;
}

void RowsJson::add_block(std::size_t at_least) {
    close_last_block();
    next_block_ = next_block_ == 0 ? kFirstBlock : std::min(next_block_ * 2, kLargestBlock);
    const std::size_t capacity = std::max(next_block_, at_least);
    Block block{std::make_unique_for_overwrite<char[]>(capacity), 0};
    ask_for_huge_pages(block.bytes.get(), capacity);
    pos_ = block.bytes.get();
    end_ = pos_ + capacity;
    blocks_.push_back(std::move(block));
}

std::size_t RowsJson::size() const {
    const std::size_t last =
        blocks_.empty() ? 0 : static_cast<std::size_t>(pos_ - blocks_.back().bytes.get());
    return 2 + closed_bytes_ + last;
}

std::string RowsJson::text() const {
    std::string out;
    out.reserve(size());
    out.push_back('[');
    for_each_block([&out](const char* data, std::size_t size) { out.append(data, size); });
    out.push_back(']');
    return out;
}

void RowsJson::move_to(std::string& out) {
    out.reserve(out.size() + size());
    out.push_back('[');
    close_last_block();
    for (Block& block : blocks_) {
        out.append(block.bytes.get(), block.size);
        block.bytes.reset();
    }
    out.push_back(']');
    *this = RowsJson();
}

void RowsJson::begin_row() {
    reserve_room(2);
    if (rows_ > 0) *pos_++ = ',';
    *pos_++ = '[';
    first_cell_ = true;
}

void RowsJson::cell(std::string_view text) {
    reserve_room(2);
    if (!first_cell_) *pos_++ = ',';
    first_cell_ = false;
    *pos_++ = '"';
    write_escaped(text);
    reserve_room(1);
    *pos_++ = '"';
}

void RowsJson::null_cell() {
    reserve_room(5);
    if (!first_cell_) *pos_++ = ',';
    first_cell_ = false;
    std::memcpy(pos_, "null", 4);
    pos_ += 4;
}

void RowsJson::end_row() {
    reserve_room(1);
    *pos_++ = ']';
    ++rows_;
}

void RowsJson::write_escaped(std::string_view text) {
    const char* in = text.data();
    const char* const in_end = in + text.size();
    while (in < in_end) {
        reserve_room(kLongestEscape + kShortestRun);
        // Plain characters, as many as fit with room left for one escape.
        const auto fit = static_cast<std::size_t>(end_ - pos_) - kLongestEscape;
        const char* const stop = in + std::min(fit, static_cast<std::size_t>(in_end - in));
        char* out = pos_;
        while (stop - in >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in, 8);
            if (needs_escape(word)) break;
            std::memcpy(out, in, 8);
            in += 8;
            out += 8;
        }
        while (in < stop && is_plain(static_cast<unsigned char>(*in))) *out++ = *in++;
        pos_ = out;
        if (in == stop) continue;  // the end of the text, or of the room

        // One character that is not plain ASCII, with room for its longest form.
        const auto c = static_cast<unsigned char>(*in);
        const auto at = static_cast<std::size_t>(in - text.data());
        if (c >= 0x80) {
            if (const std::size_t length = valid_sequence_length(text, at); length > 0) {
                std::memcpy(pos_, in, length);
                pos_ += length;
                in += length;
            } else {
                // A maximal invalid subpart becomes one U+FFFD.
                std::memcpy(pos_, "\xEF\xBF\xBD", 3);
                pos_ += 3;
                in += invalid_subpart_length(text, at);
            }
            continue;
        }
        *pos_++ = '\\';
        switch (c) {
            case '"':
                *pos_++ = '"';
                break;
            case '\\':
                *pos_++ = '\\';
                break;
            case '\b':
                *pos_++ = 'b';
                break;
            case '\f':
                *pos_++ = 'f';
                break;
            case '\n':
                *pos_++ = 'n';
                break;
            case '\r':
                *pos_++ = 'r';
                break;
            case '\t':
                *pos_++ = 't';
                break;
            default:
                std::memcpy(pos_, "u00", 3);
                pos_[3] = kHex[c >> 4];
                pos_[4] = kHex[c & 0xF];
                pos_ += 5;
        }
        ++in;
    }
}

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
    tail.push_back('}');

    // One buffer of the answer's exact size; the rows' blocks are released
    // as they are copied into it.
    std::string out;
    out.reserve(head.size() + result.rows_json.size() + tail.size());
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
