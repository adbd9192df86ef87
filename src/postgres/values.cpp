// Cells of PostgreSQL results as text, and the user's messages for failures.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "postgres/internal.h"
#include "util/text.h"

namespace postgres {
namespace {

// Bytes of a bytea value in the server's text form: "\x" and two hex digits
// per byte, or the older escape form (a byte as itself, "\\", or "\ooo").
std::size_t bytea_length(std::string_view text) {
    // The two characters of the prefix are taken off before halving: "\x4142" has 6 characters, so
    // (6 - 2) / 2 = 2 bytes, and the bare prefix of an empty value gives 0.
    if (text.starts_with("\\x")) return (text.size() - 2) / 2;
    // In the escape form each pass of the loop counts one byte and moves past however many
    // characters spell it: a\\b\001 takes steps of 1, 2, 1 and 4 over its 8 characters, so it
    // counts 4 bytes.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++bytes) {
        if (text[i] != '\\') {
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            i += 2;
        } else {
            // A backslash without a second one starts an octal escape of four characters. If the
            // text is cut short, the step lands past the end and the loop stops, with that byte
            // counted.
            i += 4;
        }
    }
    return bytes;
}

// The caller picks the width of its column, so a float4 is read as a float and never passes
// through double before it is formatted. Nothing is returned for text that is not wholly a number.
template <typename Float>
std::optional<Float> parse_float(std::string_view text) {
    if (text == "NaN") return std::numeric_limits<Float>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<Float>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<Float>::infinity();
    Float value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it can't use, so "1.5x" would read as 1.5
    // without the test of `end`. Empty text and values out of range arrive as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Deeper documents are shown as the server wrote them: writing them again
// would recurse once per level.
constexpr int kJsonMaxDepth = 256;

// Nothing is returned for text that does not parse or nests too deeply; pg_cell_text then falls
// back on the server's text.
std::optional<std::string> compact_json(std::string_view text) {
    // A callback that returns false only drops a value, it does not make the parse fail. The flag
    // remembers that something was dropped, so that a document with holes is not taken for the
    // whole one.
    bool too_deep = false;
    nlohmann::json::parser_callback_t guard = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                          nlohmann::json&) {
        if (depth > kJsonMaxDepth) too_deep = true;
        return !too_deep;
    };
    // A plain json (std::map) orders every object's members by their bytes;
    // a repeated member keeps its last value.
    nlohmann::json document = nlohmann::json::parse(text, guard, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows only as a discarded document.
    if (too_deep || document.is_discarded()) return std::nullopt;
    // An indent of -1 writes everything on one line, `false` leaves characters beyond ASCII
    // unescaped, and the `replace` handler substitutes invalid UTF-8 where the default would
    // throw.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The types whose text the cell readers take as text.
constexpr Oid kNameOid = 19;
constexpr Oid kTextOid = 25;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;

// Integer, numeric and date columns do not count as text here, although the server sends them as
// characters too.
bool is_text_type(Oid type) {
    return type == kTextOid || type == kVarcharOid || type == kBpcharOid || type == kNameOid;
}

// The cell and its column's type; nothing for NULL or a missing cell.
struct TypedCell {
    Oid type = 0;
    // Points into the PgRows it was read from, so it must not outlive them; null marks the absent
    // cell.
    const std::string* text = nullptr;
};

TypedCell typed_cell(const PgRows& rows, std::size_t row, std::size_t column) {
    // Both indexes are tested before use, so the readers built on this accept positions outside
    // the result.
    if (row >= rows.rows.size() || column >= rows.types.size()) return {};
    const auto& cells = rows.rows[row];
    if (column >= cells.size() || !cells[column]) return {};
    return {rows.types[column], &*cells[column]};
}

// The whole text must be the number: "12.5", " 7" and "+7" give nothing, as does a value beyond 64
// bits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Converting a double outside the integer's range is undefined behaviour, so such values,
// infinities included, are clamped before the cast.
std::int64_t rounded_to_i64(double value) {
    // NaN compares false with everything, so it would pass both range tests below and reach the
    // cast.
    if (std::isnan(value)) return 0;
    // 2^63 is the first double beyond the range; -2^63 is its lower end.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const double rounded = std::round(value);
    if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

// NULL, a missing cell, unreadable text and a type not handled below (numeric, for one) all answer
// 0, which a caller can't tell from a stored 0.
std::int64_t pg_read_i64(const PgRows& rows, std::size_t row, std::size_t column) {
    const TypedCell cell = typed_cell(rows, row, column);
    if (cell.text == nullptr) return 0;
    switch (cell.type) {
        case kInt8Oid:
        case kInt4Oid:
        case kInt2Oid:
            return parse_i64(*cell.text).value_or(0);
        case kFloat8Oid:
            // A float8 of 2.7 is rounded to 3, whereas the same characters in a text column fail
            // the integer parse and give 0.
            if (auto parsed = parse_float<double>(*cell.text)) return rounded_to_i64(*parsed);
            return 0;
        default:
            if (is_text_type(cell.type)) return parse_i64(*cell.text).value_or(0);
            return 0;
    }
}

// A cell of a type that is not text gives "" even when it holds a value, the same answer as for
// NULL.
std::string pg_read_text(const PgRows& rows, std::size_t row, std::size_t column) {
    const TypedCell cell = typed_cell(rows, row, column);
    if (cell.text == nullptr || !is_text_type(cell.type)) return "";
    return *cell.text;
}

std::optional<std::string> pg_read_opt_text(const PgRows& rows, std::size_t row,
                                            std::size_t column) {
    std::string text = pg_read_text(rows, row, column);
    // An empty string and NULL become the same answer here.
    if (text.empty()) return std::nullopt;
    return text;
}

util::Result<std::string> pg_catalogue_text(const PgRows& rows, std::size_t row,
                                            std::size_t column) {
    // The row must exist: only the column is checked. Unlike the pg_read functions, this one
    // reports NULL as an error and ignores the column's type.
    const auto& cells = rows.rows[row];
    if (column >= cells.size() || !cells[column]) {
        return util::fail(fmt::format("unexpected null in column {} of row {}", column, row));
    }
    return *cells[column];
}

util::Result<std::int64_t> pg_catalogue_int(const PgRows& rows, std::size_t row,
                                            std::size_t column) {
    // A NULL leaves here with the error of pg_catalogue_text, so the parse below sees only real
    // text.
    TRY_ASSIGN(std::string text, pg_catalogue_text(rows, row, column));
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return util::fail(
            fmt::format("invalid integer \"{}\" in column {} of row {}", text, column, row));
    }
    return value;
}

std::string format_bytea_placeholder(std::size_t bytes) {
    return fmt::format("<bytea {} bytes>", bytes);
}

std::string bool_to_text(bool value) { return value ? "true" : "false"; }

// Each case that can't read its value breaks out of the switch instead of failing, so the cell
// still shows what the server sent.
std::string pg_cell_text(std::uint32_t type_oid, std::string_view value) {
    switch (type_oid) {
        case kBoolOid:
            if (value == "t") return bool_to_text(true);
            if (value == "f") return bool_to_text(false);
            break;
        case kByteaOid:
            return format_bytea_placeholder(bytea_length(value));
        case kFloat8Oid:
            if (auto parsed = parse_float<double>(value)) return util::format_double(*parsed);
            break;
        case kFloat4Oid:
            if (auto parsed = parse_float<float>(value)) return util::format_float(*parsed);
            break;
        case kJsonOid:
        case kJsonbOid:
            if (auto json = compact_json(value)) return *std::move(json);
            break;
        default:
            break;
    }
    // Text, integers, numeric, dates, uuid, arrays and every other type:
    // the server's own text form.
    return std::string(value);
}

CellWriter::CellWriter(const PGresult* description) {
    const int fields = PQnfields(description);
    for (int c = 0; c < fields; ++c) {
        const Oid type = PQftype(description, c);
        types_.push_back(type);
        // This list must match the cases of pg_cell_text: write() hands on unchanged any column
        // not marked here, so a type added only there would have no effect.
        rewritten_.push_back(type == kBoolOid || type == kByteaOid || type == kFloat4Oid ||
                             type == kFloat8Oid || type == kJsonOid || type == kJsonbOid);
    }
}

void CellWriter::write(const PGresult* result, sql::RowsJson& rows) const {
    // The smaller count keeps every index within types_ and rewritten_ when a result has more
    // columns than the description.
    const int fields = std::min(PQnfields(result), static_cast<int>(types_.size()));
    const int tuples = PQntuples(result);
    for (int r = 0; r < tuples; ++r) {
        rows.begin_row();
        for (int c = 0; c < fields; ++c) {
            // PQgetvalue returns an empty string for NULL, so only this test tells the two apart.
            if (PQgetisnull(result, r, c)) {
                rows.null_cell();
                continue;
            }
            // The view borrows the result's memory, so cells that need no rewriting go on without
            // a string being built for them.
            std::string_view value(PQgetvalue(result, r, c),
                                   static_cast<std::size_t>(PQgetlength(result, r, c)));
            const auto column = static_cast<std::size_t>(c);
            if (rewritten_[column]) {
                rows.cell(pg_cell_text(types_[column], value));
            } else {
                rows.cell(value);
            }
        }
        rows.end_row();
    }
}

std::string pg_error_message(std::string text) {
    // The lowered copy serves only for matching; the detail shown to the user keeps its original
    // case.
    const std::string lower = util::to_lower_unicode(text);
    if (lower == "db error" || lower.starts_with("db error:")) {
        return "Error de PostgreSQL al ejecutar la consulta. Comprueba permisos, tipos de datos y "
               "que la tabla "
               "tenga clave primaria para editar filas.";
    }
    auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    const char* message = nullptr;
    // The first match wins, so the order of the branches matters where one text fits several.
    if (has("password authentication failed")) {
        message = "Acceso denegado: usuario o contraseña incorrectos.\nDetalle: {}";
    } else if (has("connection refused") || has("could not connect")) {
        message =
            "No se puede conectar al servidor PostgreSQL. Verifica host, puerto y que el servicio "
            "esté "
            "activo.\nDetalle: {}";
    } else if (has("permission denied")) {
        message = "Permiso denegado en PostgreSQL.\nDetalle: {}";
    } else if (has("column") && has("does not exist")) {
        // Tested before "relation" because PostgreSQL's `column "x" of relation "t" does not
        // exist` holds both words and is about the column.
        message = "Columna no encontrada.\nDetalle: {}";
    } else if (has("relation") && has("does not exist")) {
        message = "Tabla o vista no encontrada.\nDetalle: {}";
    } else if (has("invalid input syntax") || has("cannot cast")) {
        message = "Valor incompatible con el tipo de la columna.\nDetalle: {}";
    } else if (has("duplicate key")) {
        message = "Valor duplicado (violación de unicidad).\nDetalle: {}";
    } else if (has("certificate has expired")) {
        message = "El certificado del servidor ha caducado.\nDetalle: {}";
    } else if (has("does not match host name") || has("host name from server certificate")) {
        message = "El certificado del servidor es de otro nombre de host.\nDetalle: {}";
    } else if (has("certificate verify failed")) {
        // The general failure comes last, so a text that also names expiry or the host name gets
        // the more precise message.
        message =
            "El certificado del servidor no es de confianza. Añade su autoridad (CA) a los "
            "certificados del sistema; «Desactivar SSL» envía todo sin cifrar.\nDetalle: {}";
    }
    if (!message) return text;
    // The format is chosen at run time, so the compiler can't check it: each message needs its one
    // {}. The server's text is an argument, so braces inside it are not read as placeholders.
    return fmt::format(fmt::runtime(message), text);
}

}  // namespace postgres
