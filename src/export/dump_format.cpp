#include "export/dump_format.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace sql_export::detail {

std::string quote_identifier(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('`');
    for (char c : name) {
        if (c == '`') quoted.push_back('`');
        quoted.push_back(c);
    }
    quoted.push_back('`');
    return quoted;
}

std::string quote_literal(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    for (char c : text) {
        if (c == '\\' || c == '\'') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

namespace {

// The escape of a byte inside a dump's string literal, or 0 when the byte
// stands for itself.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    table[static_cast<unsigned char>('\0')] = '0';
    table[static_cast<unsigned char>('\t')] = 't';
    table[static_cast<unsigned char>('\n')] = 'n';
    table[static_cast<unsigned char>('\r')] = 'r';
    table[static_cast<unsigned char>('\'')] = '\'';
    table[static_cast<unsigned char>('\\')] = '\\';
    return table;
}();

// The two upper-case hexadecimal digits of every byte.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> table{};
    for (std::size_t byte = 0; byte < 256; ++byte)
        table[byte] = {digits[byte >> 4], digits[byte & 0x0F]};
    return table;
}();

// Writes the 2 x `size` digits of `bytes` from `out` on.
void write_hex(char* out, const unsigned char* bytes, std::size_t size) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: each nibble becomes '0' + nibble, plus the
    // distance from '9' + 1 to 'A' when it is above 9.
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero_digit = _mm_set1_epi8('0');
    const __m128i letter_step = _mm_set1_epi8('A' - '9' - 1);
    const auto digits = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_step);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), letters);
    };
    for (; size >= 16; size -= 16, bytes += 16, out += 32) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), low_nibble);
        const __m128i low = _mm_and_si128(in, low_nibble);
        // The high digit of each byte before its low one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         digits(_mm_unpackhi_epi8(high, low)));
    }
#endif
    for (std::size_t i = 0; i < size; ++i) std::memcpy(out + 2 * i, kHexPairs[bytes[i]].data(), 2);
}

}  // namespace

std::string comment_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out.append(kHexPairs[byte].data(), 2);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void append_value(std::string& out, std::string_view bytes, bool binary) {
    if (binary) {
        if (bytes.empty()) {
            out += "''";
            return;
        }
        // Written in place, without first clearing the room: a blob's
        // hexadecimal is twice its size. The size is the one asked for, not
        // the one the callback is passed (which some libraries give as the
        // capacity).
        const std::size_t at = out.size();
        const std::size_t size = at + 2 + 2 * bytes.size();
        out.resize_and_overwrite(size, [&](char* p, std::size_t) {
            p[at] = '0';
            p[at + 1] = 'x';
            write_hex(p + at + 2, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size());
            return size;
        });
        return;
    }
    out.push_back('\'');
    const char* in = bytes.data();
    const char* const end = in + bytes.size();
    while (in < end) {
        // The bytes up to the next one that needs an escape, in one piece.
        const char* run = in;
        while (run < end && kEscapes[static_cast<unsigned char>(*run)] == 0) ++run;
        out.append(in, static_cast<std::size_t>(run - in));
        if (run == end) break;
        const char escaped[2] = {'\\', kEscapes[static_cast<unsigned char>(*run)]};
        out.append(escaped, 2);
        in = run + 1;
    }
    out.push_back('\'');
}

bool is_binary_type(std::string_view data_type) {
    static constexpr std::string_view kBinary[] = {
        "binary",         "varbinary",  "tinyblob",        "blob",         "mediumblob",
        "longblob",       "bit",        "geometry",        "point",        "linestring",
        "polygon",        "multipoint", "multilinestring", "multipolygon", "geometrycollection",
        "geomcollection",
    };
    const std::string lower = util::to_lower_ascii(data_type);
    for (std::string_view type : kBinary) {
        if (lower == type) return true;
    }
    return false;
}

bool is_generated_column(std::string_view extra) {
    // MySQL 8's DEFAULT_GENERATED (a default expression) is not generated.
    const std::string upper = util::to_upper_ascii(extra);
    return upper.find("VIRTUAL GENERATED") != std::string::npos ||
           upper.find("STORED GENERATED") != std::string::npos;
}

std::string_view insert_verb(std::string_view data_mode) {
    if (data_mode == "replace") return "REPLACE INTO";
    if (data_mode == "insert_ignore") return "INSERT IGNORE INTO";
    return "INSERT INTO";
}

std::string create_statement(std::string_view ddl) {
    std::string statement(ddl);
    const std::string_view trimmed = util::trim_unicode_end(ddl);
    if (trimmed.empty() || trimmed.back() != ';') statement.push_back(';');
    statement += "\n\n";
    return statement;
}

std::string zip_entry_name(std::string_view database) {
    std::string name(database);
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    return name + ".sql";
}

DumpWriter::DumpWriter(Output& output, std::size_t buffer_bytes)
    : output_(output), limit_(buffer_bytes) {
    // Room beyond the bound for the row written in place that crosses it,
    // so that an ordinary row does not make the buffer grow.
    buffer_.reserve(limit_ + limit_ / 8);
}

util::Status DumpWriter::append(std::string_view text) {
    if (buffer_.size() + text.size() > limit_) {
        TRY_STATUS(flush());
        // A piece larger than the buffer goes straight through.
        if (text.size() > limit_) {
            TRY_STATUS(output_.write(text));
            handed_on_ += text.size();
            return {};
        }
    }
    buffer_.append(text);
    return {};
}

util::Status DumpWriter::appended() {
    if (buffer_.size() < limit_) return {};
    return flush();
}

util::Status DumpWriter::flush() {
    if (buffer_.empty()) return {};
    TRY_STATUS(output_.write(buffer_));
    handed_on_ += buffer_.size();
    buffer_.clear();
    return {};
}

namespace {

// What stands before a row that continues its statement; begin_row keeps
// room of this size, which end_row fills or widens.
constexpr std::string_view kRowSeparator = ",\n";

}  // namespace

InsertWriter::InsertWriter(DumpWriter& writer, std::string first_line, std::uint32_t max_insert_kb)
    : writer_(writer),
      first_line_(std::move(first_line)),
      next_first_line_(";\n\n" + first_line_),
      limit_(static_cast<std::uint64_t>(max_insert_kb) * 1024) {}

util::Status InsertWriter::add_row(std::string_view row_text) {
    begin_row().append(row_text);
    return end_row();
}

std::string& InsertWriter::begin_row() {
    std::string& tail = writer_.tail();
    tail.append(kRowSeparator);
    row_start_ = tail.size();
    return tail;
}

util::Status InsertWriter::end_row() {
    std::string& tail = writer_.tail();
    const std::uint64_t cost = (tail.size() - row_start_) + (open_ ? 2 : 0);
    const std::size_t room = row_start_ - kRowSeparator.size();
    if (limit_ > 0 && open_ && accumulated_ + cost > limit_) {
        // Once per statement the row moves to make room for its first line.
        tail.replace(room, kRowSeparator.size(), next_first_line_);
        open_ = false;
        accumulated_ = 0;
    } else if (!open_) {
        tail.replace(room, kRowSeparator.size(), first_line_);
    }
    open_ = true;
    // The cost counted before a new statement began: its first row counts
    // its separator too.
    accumulated_ += cost;
    return writer_.appended();
}

util::Status InsertWriter::finish() {
    if (!open_) return {};
    open_ = false;
    return writer_.append(";\n\n");
}

}  // namespace sql_export::detail
