// The three local-file commands: read an SQL script, save an image the front
// end has drawn, and hand over the .sql file the program was started with.

#include "commands/files.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/command.h"
#include "platform/file.h"
#include "util/base64.h"
#include "util/text.h"

namespace commands {
namespace {

bool entry_exists(const std::string& path) { return platform::entry_exists(path); }

// Through a symbolic link the file it names is replaced, and the replaced
// file keeps its mode; a failed write leaves the old file as it was.
util::Status replace_file_atomically(const std::string& target,
                                     std::span<const std::uint8_t> bytes) {
    auto replaced = platform::replace_file_atomically(
        target, bytes,
        {.mode = std::nullopt, .through_symlink = true, .temp_prefix = ".tessarond-"});
    if (!replaced) return util::fail(replaced.error().text_with_code());
    return {};
}

struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path)}; }
};

// The system would stop reading a path at a NUL byte: "/etc/shadow\0.sql"
// passes a check of the whole text and opens "/etc/shadow".
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

constexpr std::string_view kNulInPath = "La ruta contiene un carácter nulo (U+0000).";

// Scripts larger than this are not opened in the editor.
constexpr std::size_t kMaxScriptBytes = 64 * 1024 * 1024;

util::Result<std::string> read_script(const std::string& path) {
    auto content = platform::read_regular_file(path, kMaxScriptBytes);
    if (content) return std::move(*content);
    if (const auto* os = std::get_if<platform::OsError>(&content.error())) {
        return util::fail("No se pudo leer el archivo: " + os->text_with_code());
    }
    if (std::get<platform::NotReadable>(content.error()) == platform::NotReadable::too_large) {
        return util::fail(fmt::format("El archivo supera el tamaño máximo de {} MB.",
                                      kMaxScriptBytes / (1024 * 1024)));
    }
    return util::fail("No se pudo leer el archivo: no es un archivo normal.");
}

// The offset of the first byte that is no part of UTF-8 text, as the
// validator's fault names it ("... from index {i}").
std::string first_bad_byte(std::string_view fault) {
    constexpr std::string_view kFrom = "from index ";
    const std::size_t at = fault.find(kFrom);
    if (at == std::string_view::npos) return "?";
    const std::string_view digits = fault.substr(at + kFrom.size());
    return std::string(digits.substr(0, digits.find_first_not_of("0123456789")));
}

Result<std::string> read_text_file(const PathArgs& args) {
    TRY_ASSIGN(const std::string path, checked_sql_path(args.path));
    auto content = read_script(path);
    if (!content) return std::unexpected(std::move(content).error());
    if (auto valid = util::validate_utf8(*content); !valid) {
        return util::fail(fmt::format(
            "El archivo no es texto UTF-8 (byte {}); se puede importar, pero no cargar en el "
            "editor.",
            first_bad_byte(valid.error().message())));
    }
    return json_text(util::Json(std::move(*content)));
}

struct WriteBinaryArgs {
    std::string path;
    std::string contents_base64;
    static constexpr auto fields() {
        return std::tuple{arg("path", &WriteBinaryArgs::path),
                          arg("contentsBase64", &WriteBinaryArgs::contents_base64)};
    }
};

Result<std::string> write_binary_file(const WriteBinaryArgs& args) {
    if (holds_nul(args.path)) return util::fail(std::string(kNulInPath));
    if (args.path.empty() || args.path.front() != '/') {
        return util::fail("La ruta de salida debe ser absoluta.");
    }
    // Through a symbolic link the file it names is written: "trap.png" that
    // names "victim.conf" is checked as "victim.conf".
    auto target = platform::write_target_of(args.path);
    if (!target)
        return util::fail("No se pudo guardar el archivo: " + target.error().text_with_code());
    const std::string path = target->string();
    auto ext = path_extension(path);
    std::string lowered = ext ? util::to_lower_ascii(*ext) : std::string();
    if (!ext || (lowered != "png" && lowered != "jpg" && lowered != "jpeg")) {
        return util::fail("Formato no permitido. Solo se aceptan PNG/JPG/JPEG.");
    }
    auto parent = parent_folder(path);
    if (!parent) return util::fail("No se pudo resolver la carpeta destino.");
    if (!entry_exists(*parent)) return util::fail("La carpeta destino no existe.");
    auto bytes = util::base64_decode(util::trim_unicode(args.contents_base64));
    if (!bytes) return util::fail("Base64 inválido: " + bytes.error().message());
    if (auto written = replace_file_atomically(path, *bytes); !written) {
        return util::fail("No se pudo guardar el archivo: " + written.error().message());
    }
    return null_json();
}

Result<std::string> get_startup_sql_file() {
    const auto& argv = startup_arguments();
    if (argv.size() < 2) return null_json();
    const std::string& first = argv[1];
    if (!util::validate_utf8(first)) return null_json();
    if (!util::to_lower_unicode(first).ends_with(".sql")) return null_json();
    if (!entry_exists(first)) return null_json();
    return json_text(util::Json(first));
}

}  // namespace

util::Result<std::string> checked_sql_path(std::string_view raw_path) {
    std::string path(util::trim_unicode(raw_path));
    if (holds_nul(path)) return util::fail(std::string(kNulInPath));
    if (!entry_exists(path)) return util::fail("Archivo no encontrado.");
    auto ext = path_extension(path);
    if (!ext || util::to_lower_ascii(*ext) != "sql")
        return util::fail("Solo se admiten archivos .sql.");
    return path;
}

namespace {
std::vector<std::string>& argument_store() {
    static auto* arguments = new std::vector<std::string>();
    return *arguments;
}
}  // namespace

const std::vector<std::string>& startup_arguments() { return argument_store(); }

void set_startup_arguments(std::vector<std::string> arguments) {
    argument_store() = std::move(arguments);
}

std::span<const Binding> file_handlers() {
    static const Binding kBindings[] = {
        bind_command("read_text_file", read_text_file),
        bind_command("write_binary_file", write_binary_file),
        bind_command("get_startup_sql_file", get_startup_sql_file),
    };
    return kBindings;
}

}  // namespace commands
