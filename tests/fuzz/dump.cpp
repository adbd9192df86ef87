// The SQL export: the checks of its output path, and the server's names and
// values as the dump writes them.
//
// Input: the first byte's low bit picks the format (1: zip, 0: sql) and its
// next bit whether the value is binary; the rest is the path, and also the
// database, table and value.
// Properties:
//  - a path is taken exactly when it is absolute, holds neither ".." nor a
//    NUL byte, its final component (trailing "/" removed) has the format's
//    extension in any ASCII case as the standard library's path reads it,
//    the folder before its last "/" exists, and the file it writes (the
//    path, or what a link there names) is a regular file of that extension
//    or not there yet; it is answered unchanged,
//    and a refusal is one of the documented texts;
//  - the archive entry is the database's name with "/" and "\" as "_", then
//    ".sql";
//  - a name, a value (text or binary) and a literal, written into a
//    statement of the dump, leave it one statement for the splitter that
//    reads scripts back (the MySQL dialect), and read back to what the
//    server gave.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "export/dump_format.h"
#include "export/export.h"
#include "fuzz/fuzz_check.h"
#include "platform/file.h"
#include "sql/split.h"
#include "util/text.h"

namespace {

namespace detail = sql_export::detail;

bool accepted_by_rule(std::string_view path, std::string_view expected) {
    if (!path.starts_with('/') || path.find("..") != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string_view last = path;
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    const std::string ext = std::filesystem::path(std::string(last)).filename().extension();
    if (ext.empty() || util::to_lower_ascii(std::string_view(ext).substr(1)) != expected) {
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    if (!platform::entry_exists(folder)) return false;
    // What is written is the path, or the file a link there names: of the
    // same extension, and a regular file or nothing yet.
    std::error_code error;
    std::filesystem::path target{std::string(path)};
    if (std::filesystem::is_symlink(target, error)) {
        target = std::filesystem::canonical(target, error);
        if (error) return false;
        const std::string target_ext = target.filename().extension();
        if (target_ext.empty() ||
            util::to_lower_ascii(std::string_view(target_ext).substr(1)) != expected) {
            return false;
        }
    }
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    return !error && std::filesystem::is_regular_file(status);
}

void check_path(std::string_view path, bool zip) {
    const std::string_view expected = zip ? "zip" : "sql";
    const auto checked = sql_export::check_export_path(path, zip ? "zip" : "sql");
    FUZZ_CHECK(checked.has_value() == accepted_by_rule(path, expected), "{} {} as {}",
               checked ? "accepted" : checked.error().message(), fuzz::shown(path), expected);
    if (checked) {
        FUZZ_CHECK(*checked == path, "answered {} for {}", fuzz::shown(*checked),
                   fuzz::shown(path));
        return;
    }
    const std::string& message = checked.error().message();
    FUZZ_CHECK(message == "La ruta de salida debe ser absoluta." ||
                   message == "Ruta de salida no válida." ||
                   message == "La extensión del archivo debe ser ." + std::string(expected) +
                                  " para este formato." ||
                   message == "No se pudo resolver la carpeta destino." ||
                   message == "La carpeta destino no existe.",
               "{} for {}", message, fuzz::shown(path));
}

// The one statement the splitter finds in `statement` followed by another.
void check_one_statement(const std::string& statement, std::string_view what,
                         std::string_view input) {
    const std::string script = statement + ";\nSELECT 1;\n";
    const auto statements = sql::split_sql_statements(script, sql::Dialect::mysql);
    FUZZ_CHECK(statements.size() == 2 && statements[0] == statement && statements[1] == "SELECT 1",
               "{} of {} splits into {} statements:\n{}", what, fuzz::shown(input),
               statements.size(), fuzz::shown(script));
}

// A quoted text read back as the server reads it (backslash escapes).
std::optional<std::string> read_literal(std::string_view quoted) {
    if (quoted.size() < 2 || !quoted.starts_with('\'') || !quoted.ends_with('\'')) {
        return std::nullopt;
    }
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\'') return std::nullopt;
        if (c == '\\') {
            if (++i == quoted.size()) return std::nullopt;
            switch (quoted[i]) {
                case '0':
                    c = '\0';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '\'':
                case '\\':
                    c = quoted[i];
                    break;
                default:
                    return std::nullopt;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> read_binary(std::string_view text) {
    if (text == "''") return std::string();
    if (!text.starts_with("0x") || text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 2; i < text.size(); i += 2) {
        const std::string_view digits = text.substr(i, 2);
        if (digits.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 16)));
    }
    return out;
}

std::string read_identifier(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        out.push_back(quoted[i]);
        if (quoted[i] == '`') ++i;
    }
    return out;
}

}  // namespace

FUZZ_TARGET {
    if (size == 0) return 0;
    const bool zip = (data[0] & 1) != 0;
    const bool binary = (data[0] & 2) != 0;
    const std::string_view text = fuzz::text_of(data + 1, size - 1);

    check_path(text, zip);

    std::string entry(text);
    for (char& c : entry) {
        if (c == '/' || c == '\\') c = '_';
    }
    FUZZ_CHECK(detail::zip_entry_name(text) == entry + ".sql", "entry {} of {}",
               fuzz::shown(detail::zip_entry_name(text)), fuzz::shown(text));

    const std::string table = detail::quote_identifier(text);
    FUZZ_CHECK(table.size() >= 2 && table.front() == '`' && table.back() == '`' &&
                   read_identifier(table) == text,
               "name {} of {}", fuzz::shown(table), fuzz::shown(text));
    std::string value;
    detail::append_value(value, text, binary);
    const auto read = binary ? read_binary(value) : read_literal(value);
    FUZZ_CHECK(read && *read == text, "value {} of {}", fuzz::shown(value), fuzz::shown(text));
    check_one_statement("INSERT INTO " + table + " VALUES\n(" + value + ", " + value + ")", "a row",
                        text);
    check_one_statement("DROP TABLE IF EXISTS " + table, "a name", text);
    const std::string literal = detail::quote_literal(text);
    FUZZ_CHECK(read_literal(literal) == text, "literal {} of {}", fuzz::shown(literal),
               fuzz::shown(text));
    check_one_statement("SELECT * FROM information_schema.TABLES WHERE TABLE_NAME = " + literal,
                        "a literal", text);
    return 0;
}
