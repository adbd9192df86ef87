#include "export/export.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "db/registry.h"
#include "export/dump_format.h"
#include "export/export_mysql.h"
#include "export/output.h"
#include "platform/file.h"
#include "schema/schema.h"
#include "storage/storage.h"
#include "util/record.h"
#include "util/text.h"

namespace sql_export {
namespace {

// The extension of the last path component, ASCII lower-cased: none for
// ".sql", ".." and a name without a dot.
std::optional<std::string> extension_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (!util::validate_utf8(extension)) return std::nullopt;
    return util::to_lower_ascii(extension);
}

std::optional<std::string> parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
    return std::string(path.substr(0, slash));
}

}  // namespace

util::Result<ExportSqlParams> read_export_sql_params(const util::Json& value) {
    ExportSqlParams p;
    TRY_STATUS(util::read_record("ExportSqlParams", value,
                                 {
                                     util::required_field("connectionId", p.connection_id),
                                     util::required_field("database", p.database),
                                     util::required_field("tables", p.tables),
                                     util::required_field("dropDatabase", p.drop_database),
                                     util::required_field("createDatabase", p.create_database),
                                     util::required_field("dropTable", p.drop_table),
                                     util::required_field("createTable", p.create_table),
                                     util::required_field("dataMode", p.data_mode),
                                     util::required_field("maxInsertKb", p.max_insert_kb),
                                     util::required_field("outputPath", p.output_path),
                                     util::required_field("outputFormat", p.output_format),
                                 }));
    return p;
}

std::string export_result_json(const ExportResult& result) {
    util::Json json = util::Json::object();
    json["path"] = result.path;
    json["bytesWritten"] = result.bytes_written;
    json["tablesExported"] = result.tables_exported;
    return util::json_compact(json);
}

namespace {

// Why the file a link at `path` names cannot be written: a link that leads
// nowhere says where; anything else is only an invalid path.
std::string unreachable_target_text(std::string_view path) {
    const std::optional<std::filesystem::path> end = platform::dangling_link_end(std::string(path));
    if (!end) return "Ruta de salida no válida.";
    const std::filesystem::path folder = end->parent_path();
    if (auto kind = platform::entry_kind(folder); kind && *kind == platform::EntryKind::missing) {
        return fmt::format("El enlace {} apunta a una carpeta que no existe: {}.", path,
                           folder.string());
    }
    return fmt::format("El enlace {} apunta a {}, que no existe.", path, end->string());
}

// The file an export through `path` writes: the path itself, or the file a
// symbolic link there names. Only a regular file of the expected extension,
// or a name where nothing is yet, is written: never a device, FIFO, socket
// or folder, nor a file of another kind that a link named "x.sql" points to.
util::Result<std::string> write_target(std::string_view path, const std::string& expected) {
    auto target = platform::write_target_of(std::string(path));
    if (!target) return util::fail(unreachable_target_text(path));
    const std::string resolved = target->string();
    if (extension_of(resolved) != expected) return util::fail("Ruta de salida no válida.");
    // A name that cannot be looked at (too long, say) is no place to write.
    auto kind = platform::entry_kind(resolved);
    if (!kind ||
        (*kind != platform::EntryKind::missing && *kind != platform::EntryKind::regular_file)) {
        return util::fail("Ruta de salida no válida.");
    }
    return resolved;
}

// The checks in their order; the file to write.
util::Result<std::string> checked_target(std::string_view path, std::string_view format) {
    if (path.empty() || path.front() != '/')
        return util::fail("La ruta de salida debe ser absoluta.");
    // The system would stop at a NUL byte: "/tmp/evil.sh\0.sql" passes the
    // name check and writes "/tmp/evil.sh".
    if (path.find("..") != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return util::fail("Ruta de salida no válida.");
    }
    const std::string expected = format == "zip" ? "zip" : "sql";
    if (extension_of(path) != expected) {
        return util::fail("La extensión del archivo debe ser ." + expected + " para este formato.");
    }
    const auto parent = parent_of(path);
    if (!parent) return util::fail("No se pudo resolver la carpeta destino.");
    if (!parent->empty() && !platform::entry_exists(*parent)) {
        return util::fail("La carpeta destino no existe.");
    }
    return write_target(path, expected);
}

// Each table once, where it is first named.
std::vector<std::string> without_repeats(const std::vector<std::string>& tables) {
    std::vector<std::string> once;
    std::set<std::string_view> seen;
    for (const std::string& table : tables) {
        if (seen.insert(table).second) once.push_back(table);
    }
    return once;
}

}  // namespace

util::Result<std::string> check_export_path(std::string_view path, std::string_view format) {
    TRY_STATUS(checked_target(path, format));
    return std::string(path);
}

util::Result<ExportResult> export_sql(const ExportSqlParams& params) {
    // The saved record decides the engine; an id without one counts as MySQL.
    TRY_ASSIGN(auto saved, storage::find_connection(params.connection_id));
    if (saved && saved->db_type != "mysql") {
        return util::fail(
            "La exportación SQL actualmente solo está disponible para conexiones MySQL.");
    }
    if (params.database.empty()) return util::fail("Base de datos requerida");
    if (params.output_path.empty()) return util::fail("Ruta de salida requerida");
    TRY_ASSIGN(std::string file, checked_target(params.output_path, params.output_format));

    detail::DumpJob job{
        .database = params.database,
        .tables = without_repeats(params.tables),
        .drop_database = params.drop_database,
        .create_database = params.create_database,
        .drop_table = params.drop_table,
        .create_table = params.create_table,
        .data_mode = params.data_mode,
        .max_insert_kb = params.max_insert_kb,
    };
    if (job.tables.empty()) {
        TRY_ASSIGN(job.tables, schema::list_tables(params.connection_id, params.database));
        if (job.tables.empty()) return util::fail("No hay tablas para exportar");
    }
    auto target = db::get_mysql_handle(params.connection_id);
    if (!target) return util::fail("Conexión no encontrada o no activa");

    // Only now, with every check passed, does anything touch the folder.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::unique_ptr<detail::FinishingOutput> output;
    if (params.output_format == "zip") {
        TRY_ASSIGN(output, detail::open_zip_output(file, detail::zip_entry_name(params.database)));
    } else {
        TRY_ASSIGN(output, detail::open_sql_output(file));
    }
    detail::DumpWriter writer(*output);
    TRY_STATUS(detail::write_mysql_dump(**target, job, writer));
    TRY_STATUS(output->finish());
    return ExportResult{
        .path = params.output_path,
        .bytes_written = writer.bytes_written(),
        .tables_exported = job.tables.size(),
    };
}

}  // namespace sql_export
