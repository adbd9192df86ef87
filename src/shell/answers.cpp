/*
 * Turns the JSON text of a query answer into a binary table form with the cells laid out column by
 * column. table_form runs a TableReader once forward over the text; its small parsers share the
 * position at_, and return false at the first thing they do not accept, which ends the whole
 * conversion with nullopt. Only the value under "rows" is taken apart. The rest of the text is
 * kept as a JSON head, with null in the place of the rows, and the columns follow it as lengths,
 * end offsets, null bits and joined texts.
 */
#include "shell/answers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "util/text.h"

namespace shell::answers {
namespace {

// A reader of one JSON text, just enough to find the rows of a table and
// copy their cells out; anything unexpected stops it.
class TableReader {
public:
    // Only a view is held, so the text must outlive the reader.
    explicit TableReader(std::string_view text) : text_(text) {}

    // One column's cells, joined without separators. The cells "ab", null, "c" give texts "abc",
    // ends 2, 2, 3 and nulls 0x02: a cell runs from the previous end to its own, and the null bit
    // alone tells a null from an empty string.
    struct Column {
        std::string texts;
        std::vector<std::uint32_t> ends;
        std::vector<std::uint8_t> nulls;
    };

    // Reads the whole text; on success `rows_begin`/`rows_end` bound the
    // rows' list in it and the columns hold its cells.
    bool read() {
        // Whitespace is skipped before each token because take, string and literal look exactly at
        // at_. It also makes rows_begin fall on the opening bracket itself.
        space();
        if (!take('{')) return false;
        space();
        if (take('}')) return false;  // no rows at all
        for (;;) {
            std::string key;
            space();
            if (!string(&key)) return false;
            space();
            if (!take(':')) return false;
            space();
            if (key == "rows") {
                if (found_) return false;  // a repeated key: leave it to JSON
                found_ = true;
                rows_begin = at_;
                if (!rows()) return false;
                rows_end = at_;
            } else if (!skip_value(0)) {
                return false;
            }
            space();
            if (take(',')) continue;
            if (!take('}')) return false;
            break;
        }
        space();
        // Text left after the closing brace fails the read, as does an object without "rows".
        return found_ && at_ == text_.size();
    }

    std::size_t rows_begin = 0;
    std::size_t rows_end = 0;
    // While a row is being read this is also its index, since it grows only once the row is
    // complete.
    std::size_t row_count = 0;
    std::vector<Column> columns;

private:
    // Bounds the recursion of skip_value, so that deeply nested input ends in a refusal and not in
    // an exhausted stack.
    static constexpr int kMaxDepth = 512;

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Moves at_ only on a full match, so several words can be tried in turn at the same place.
    // Near the end of the text substr gives a shorter piece, which simply does not match.
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    bool hex4(std::uint32_t* value) {
        if (text_.size() - at_ < 4) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        *value = v;
        return true;
    }

    // A string at at_ (its opening quote), its text appended to `out` when
    // given. Raw bytes are copied as they are: the page decodes them as it
    // would have decoded the JSON text.
    bool string(std::string* out) {
        if (!take('"')) return false;
        for (;;) {
            // Plain stretches are appended in one go; the scan stops only at a quote, a backslash
            // or a control character.
            std::size_t run = at_;
            while (run < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++run;
            }
            if (out != nullptr) out->append(text_.data() + at_, run - at_);
            at_ = run;
            if (at_ >= text_.size()) return false;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') return false;  // a raw control character is not JSON
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            char plain = 0;
            switch (e) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        // A high surrogate must be followed at once by an escaped low one. The
                        // pair D83D, DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
                        // then appended as UTF-8.
                        if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (out != nullptr) util::utf8_append(*out, static_cast<char32_t>(cp));
                    continue;
                }
                default:
                    return false;
            }
            if (out != nullptr) out->push_back(plain);
        }
    }

    bool number() {
        const std::size_t start = at_;
        take('-');
        // strchr also finds the terminator of its own string, so a NUL byte in the text has to be
        // ruled out separately.
        while (at_ < text_.size() && std::strchr("0123456789+-.eE", text_[at_]) != nullptr &&
               text_[at_] != '\0') {
            ++at_;
        }
        return at_ > start;
    }

    // Any value, checked only as far as finding its end needs: it stays in
    // the head, which the page parses as JSON.
    bool skip_value(int depth) {
        if (depth > kMaxDepth || at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return string(nullptr);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            space();
            if (take(close)) return true;
            for (;;) {
                space();
                if (c == '{') {
                    if (!string(nullptr)) return false;
                    space();
                    if (!take(':')) return false;
                    space();
                }
                if (!skip_value(depth + 1)) return false;
                space();
                if (take(',')) continue;
                return take(close);
            }
        }
        if (literal("true") || literal("false") || literal("null")) return true;
        return number();
    }

    // Accepts a string or null; a bare number, boolean or nested value as a cell fails the whole
    // read. A row longer than the first is caught here, when its column does not exist.
    bool cell(std::size_t column) {
        if (column >= columns.size()) return false;
        Column& col = columns[column];
        // One byte of null bits serves eight rows, lowest bit first: row 10 sets bit 2 of byte 1.
        // The byte is added at rows 0, 8, 16 and so on, before the cell is read, so back() is
        // always the current row's byte.
        if ((row_count & 7) == 0) col.nulls.push_back(0);
        if (literal("null")) {
            col.nulls.back() |= static_cast<std::uint8_t>(1u << (row_count & 7));
        } else if (!string(&col.texts)) {
            return false;
        }
        // Ends are stored in 32 bits and count from the start of the column, so the joined length
        // is checked before it is narrowed.
        if (col.texts.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        col.ends.push_back(static_cast<std::uint32_t>(col.texts.size()));
        return true;
    }

    bool row() {
        if (!take('[')) return false;
        space();
        std::size_t width = 0;
        if (!take(']')) {
            for (;;) {
                space();
                // The first row sets the width; every other must match it.
                if (row_count == 0) columns.emplace_back();
                if (!cell(width)) return false;
                ++width;
                space();
                if (take(',')) continue;
                if (!take(']')) return false;
                break;
            }
        }
        // Catches a row shorter than the first; without it the columns would hold different
        // numbers of ends and their cells would no longer line up by row.
        if (width != columns.size()) return false;
        ++row_count;
        return row_count <= std::numeric_limits<std::uint32_t>::max();
    }

    bool rows() {
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        for (;;) {
            space();
            if (!row()) return false;
            space();
            if (take(',')) continue;
            return take(']');
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool found_ = false;
};

// Writes the lowest byte first, whatever the host's own order.
void put_u32(std::string& out, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Pads by the length of the whole output, not of the last part, so the next field starts at a
// multiple of four from the beginning.
void pad4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

// The length after padding, used to foresee what pad4 will add: 5 becomes 8, and 8 stays 8.
constexpr std::size_t padded4(std::size_t n) { return (n + 3) / 4 * 4; }

}  // namespace

std::optional<std::string> table_form(std::string_view json) {
    TableReader reader(json);
    if (!reader.read()) return std::nullopt;
    std::string head;
    // The 4 is the length of the word null that replaces the rows: {"n":1,"rows":[["x"]]} leaves
    // the head {"n":1,"rows":null}.
    head.reserve(json.size() - (reader.rows_end - reader.rows_begin) + 4);
    head.append(json.substr(0, reader.rows_begin));
    head.append("null");
    head.append(json.substr(reader.rows_end));

    const std::size_t rows = reader.row_count;
    // Adds up the parts in the order they are written below, so that the output is reserved once
    // and not regrown while large columns are copied. Three rows with the joined text "abc" take 4
    // + 12 + 4 + 4 = 24 bytes for their column.
    std::size_t size = 4 + 4 + padded4(head.size()) + 8;
    for (const auto& column : reader.columns) {
        size += 4 + 4 * rows + padded4((rows + 7) / 8) + padded4(column.texts.size());
    }
    std::string out;
    out.reserve(size);
    out.append(kTableMagic);
    put_u32(out, head.size());
    out.append(head);
    pad4(out);
    put_u32(out, rows);
    put_u32(out, reader.columns.size());
    for (auto& column : reader.columns) {
        put_u32(out, column.texts.size());
        // The ends are copied straight from memory, which matches the byte order of put_u32 only
        // on a little-endian host.
        static_assert(std::endian::native == std::endian::little);
        out.append(reinterpret_cast<const char*>(column.ends.data()), 4 * column.ends.size());
        out.append(reinterpret_cast<const char*>(column.nulls.data()), column.nulls.size());
        pad4(out);
        out.append(column.texts);
        pad4(out);
        // Each column is let go once it is copied.
        column = TableReader::Column{};
    }
    return out;
}

}  // namespace shell::answers
