#include "export/dump_format.h"

#include <array>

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

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void append_value(std::string& out, std::string_view bytes, bool binary) {
    if (binary) {
        if (bytes.empty()) {
            out += "''";
            return;
        }
        // Written in place: a blob's hexadecimal is twice its size.
        const std::size_t at = out.size();
        out.resize(at + 2 + 2 * bytes.size());
        char* p = out.data() + at;
        *p++ = '0';
        *p++ = 'x';
        for (const char byte : bytes) {
            const auto c = static_cast<unsigned char>(byte);
            *p++ = kHexDigits[c >> 4];
            *p++ = kHexDigits[c & 0x0F];
        }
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
    buffer_.reserve(limit_);
}

util::Status DumpWriter::append(std::string_view text) {
    bytes_ += text.size();
    if (buffer_.size() + text.size() > limit_) {
        TRY_STATUS(flush());
        // A piece larger than the buffer goes straight through.
        if (text.size() > limit_) return output_.write(text);
    }
    buffer_.append(text);
    return {};
}

util::Status DumpWriter::flush() {
    if (buffer_.empty()) return {};
    TRY_STATUS(output_.write(buffer_));
    buffer_.clear();
    return {};
}

InsertWriter::InsertWriter(DumpWriter& writer, std::string first_line, std::uint32_t max_insert_kb)
    : writer_(writer),
      first_line_(std::move(first_line)),
      limit_(static_cast<std::uint64_t>(max_insert_kb) * 1024) {}

util::Status InsertWriter::add_row(std::string_view row_text) {
    const std::uint64_t cost = row_text.size() + (open_ ? 2 : 0);
    if (limit_ > 0 && open_ && accumulated_ + cost > limit_) {
        TRY_STATUS(writer_.append(";\n\n"));
        open_ = false;
        accumulated_ = 0;
    }
    TRY_STATUS(writer_.append(open_ ? std::string_view(",\n") : std::string_view(first_line_)));
    TRY_STATUS(writer_.append(row_text));
    open_ = true;
    // The cost counted before a new statement began: its first row counts
    // its separator too.
    accumulated_ += cost;
    return {};
}

util::Status InsertWriter::finish() {
    if (!open_) return {};
    open_ = false;
    return writer_.append(";\n\n");
}

}  // namespace sql_export::detail
