#pragma once
// Readable names and printouts for the cases of parameterised tests: gtest
// otherwise names them by index and prints them as raw bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Free text as part of a test name: ASCII letters and digits stay, a byte
// outside ASCII is written as its two hex digits between '_', and every other
// byte becomes '_'; runs of '_' shrink to one, none is left at either end, and
// the name stops after `max_length` characters.
inline std::string name_part(std::string_view text, std::size_t max_length = 40) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    const auto separate = [&name] {
        if (!name.empty() && name.back() != '_') name += '_';
    };
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z')) {
            name += ch;
        } else if (byte >= 0x80) {
            separate();
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
            name += '_';
        } else {
            separate();
        }
    }
    if (name.size() > max_length) name.resize(max_length);
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

// Bytes as one line of text in double quotes: quotes and backslashes escaped,
// \n \r \t as such, other control bytes and bytes outside ASCII as \xNN.
inline std::string quoted_text(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out + '"';
}

// As above; a null pointer prints as nullptr.
inline std::string quoted_text(const char* text) {
    return text == nullptr ? std::string("nullptr") : quoted_text(std::string_view(text));
}

// Each element quoted, in brackets: ["a", "b"].
inline std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted_text(items[i]);
    return out + ']';
}

namespace param_names_detail {

inline std::string_view label_text(const char* text) { return text ? text : ""; }
inline std::string_view label_text(std::string_view text) { return text; }

// Usable as a test name as it stands: letters, digits and '_' only, and not
// digits only, which would read as gtest's own index (CMake's test discovery
// takes such a name for one and renames the test).
inline bool is_name(std::string_view text) {
    bool letter = false;
    for (const char ch : text) {
        const bool digit = ch >= '0' && ch <= '9';
        if (!digit && !(ch >= 'A' && ch <= 'Z') && !(ch >= 'a' && ch <= 'z') && ch != '_')
            return false;
        letter = letter || !digit;
    }
    return letter;
}

inline std::string numbered(std::size_t index, const std::string& part) {
    return part.empty() ? "case" + std::to_string(index) : std::to_string(index) + '_' + part;
}

}  // namespace param_names_detail

// Name generator for INSTANTIATE_TEST_SUITE_P: names each case by
// `label(case)` (any text). A label that is already a name is used as it is,
// and must then be unique in the table; any other is put through name_part()
// and led by the case's index, so labels that map to the same name stay apart.
template <typename Label>
auto case_names(Label label) {
    return [label](const auto& info) -> std::string {
        // A copy: the label may be a temporary.
        const std::string text(param_names_detail::label_text(label(info.param)));
        if (param_names_detail::is_name(text)) return text;
        return param_names_detail::numbered(info.index, name_part(text));
    };
}

// As case_names(), but every case is led by its index: for tables whose
// labels repeat, such as several cases of one command.
template <typename Label>
auto numbered_case_names(Label label) {
    return [label](const auto& info) -> std::string {
        const std::string text(param_names_detail::label_text(label(info.param)));
        return param_names_detail::numbered(info.index, name_part(text));
    };
}

}  // namespace test_support
