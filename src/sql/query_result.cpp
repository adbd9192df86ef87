#include "sql/query_result.h"

#include <chrono>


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
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

void RowsWriter::begin_row() {
    if (rows_ > 0) json_.push_back(',');
    json_.push_back('[');
    first_cell_ = true;
}

void RowsWriter::cell(std::string_view text) {
    if (!first_cell_) json_.push_back(',');
    first_cell_ = false;
    append_json_string(json_, text);
}

void RowsWriter::null_cell() {
    if (!first_cell_) json_.push_back(',');
    first_cell_ = false;
    json_.append("null");
}

void RowsWriter::end_row() {
    json_.push_back(']');
    ++rows_;
}

std::string RowsWriter::take_json() {
    json_.push_back(']');
    std::string out;
    out.swap(json_);
    json_.push_back('[');
    rows_ = 0;
    return out;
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

    std::string out = std::move(result.rows_json);
    out.reserve(out.size() + head.size() + tail.size());
    out.insert(0, head);
    out.append(tail);
    return out;
}

std::string query_result_json(const QueryResult& result) { return query_result_json(QueryResult(result)); }

Millis elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns) {
    return end_ns <= start_ns ? 0 : static_cast<Millis>((end_ns - start_ns) / 1'000'000);
}

std::uint64_t steady_now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace sql
