// export_sql: a MySQL/MariaDB database as an SQL dump (.sql or .zip).
#include "export/export.h"

#include "commands/command.h"

namespace commands {
namespace {

// Binds the export command to the exporter: read_export_sql_params reads the `params` record,
// sql_export::export_sql does the work, and its result is answered as JSON text, while a failure
// is returned as the command's error.
struct ExportArgs {
    sql_export::ExportSqlParams params;
    static constexpr auto fields() {
        return std::tuple{
            record_arg("params", &ExportArgs::params, sql_export::read_export_sql_params)};
    }
};

util::Result<std::string> export_sql(const ExportArgs& args) {
    TRY_ASSIGN(sql_export::ExportResult result, sql_export::export_sql(args.params));
    return sql_export::export_result_json(result);
}

}  // namespace

std::span<const Binding> export_handlers() {
    static const Binding kHandlers[] = {
        bind_command("export_sql", export_sql),
    };
    return kHandlers;
}

}  // namespace commands
