// The program's own dump of a database, written with its database and its
// tables dropped and created, offered again as the file the program is
// started with and imported into an empty copy on the test MariaDB: asked
// about first, cancelled, run as written, and imported into the copy.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql_driver/mysql_test_server.h"
#include "support/command_calls.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;
// What tessarond-invoke answers (its objects keep their keys' order).
using IJson = test_support::Json;
using Column = std::vector<std::optional<std::string>>;

namespace {

constexpr const char* kSource = "tsq_e2e_import_fuente";
constexpr const char* kCopy = "tsq_e2e_import_copia";
const std::vector<std::string> kTables = {"clientes", "lineas", "notas", "pedidos"};

std::string in(const char* database, const std::string& name) {
    return std::string("`") + database + "`.`" + name + "`";
}

// CHECKSUM TABLE of every table of `database`, in the order of kTables.
Column checksums(const char* database) {
    Column sums;
    auto connection = mysql_driver::mysql_connect(*mysql_test::target());
    EXPECT_TRUE(connection) << connection.error().message();
    if (!connection) return sums;
    for (const std::string& table : kTables) {
        auto rows =
            mysql_driver::mysql_query_rows(*connection, "CHECKSUM TABLE " + in(database, table));
        EXPECT_TRUE(rows && rows->size() == 1) << table;
        sums.push_back(rows && rows->size() == 1
                           ? mysql_driver::mysql_row_opt_string(rows->front(), 1)
                           : std::nullopt);
    }
    return sums;
}

Column tables_of(const char* database) {
    return mysql_test::first_column(std::string("SHOW TABLES FROM `") + database + "`");
}

class SqlImportEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        ASSERT_FALSE(mysql_test::env_or_empty("TSQ_MARIADB_HOST").empty())
            << "the MariaDB test server is needed";

        // Four tables, one of them a chain of foreign keys, rows with quotes,
        // NULLs and a text that reads like a USE, and a view over two tables.
        for (const char* database : {kSource, kCopy}) {
            mysql_test::admin(std::string("DROP DATABASE IF EXISTS `") + database + "`");
            mysql_test::admin(std::string("CREATE DATABASE `") + database +
                              "` CHARACTER SET utf8mb4");
        }
        mysql_test::admin("CREATE TABLE " + in(kSource, "clientes") +
                          " (id INT PRIMARY KEY, nombre VARCHAR(40)) ENGINE=InnoDB");
        mysql_test::admin("CREATE TABLE " + in(kSource, "pedidos") +
                          " (id INT PRIMARY KEY, cliente INT, FOREIGN KEY (cliente) REFERENCES " +
                          in(kSource, "clientes") + " (id)) ENGINE=InnoDB");
        mysql_test::admin("CREATE TABLE " + in(kSource, "lineas") +
                          " (pedido INT, n INT, precio DECIMAL(8,2), PRIMARY KEY (pedido, n), "
                          "FOREIGN KEY (pedido) REFERENCES " +
                          in(kSource, "pedidos") + " (id)) ENGINE=InnoDB");
        mysql_test::admin("CREATE TABLE " + in(kSource, "notas") + " (id INT, texto TEXT)");
        mysql_test::admin("INSERT INTO " + in(kSource, "clientes") +
                          " VALUES (1, 'Núñez'), (2, 'O''Brien'), (3, NULL)");
        mysql_test::admin("INSERT INTO " + in(kSource, "pedidos") + " VALUES (10, 1), (11, 2)");
        mysql_test::admin("INSERT INTO " + in(kSource, "lineas") +
                          " VALUES (10, 1, 9.50), (10, 2, 0.25), (11, 1, 3.00)");
        mysql_test::admin("INSERT INTO " + in(kSource, "notas") +
                          " VALUES (1, 'USE `otra`;\\nDROP DATABASE x;')");
        mysql_test::admin("CREATE VIEW " + in(kSource, "resumen") +
                          " AS SELECT c.nombre, SUM(l.precio) AS total FROM " +
                          in(kSource, "clientes") + " c JOIN " + in(kSource, "pedidos") +
                          " p ON p.cliente = c.id JOIN " + in(kSource, "lineas") +
                          " l ON l.pedido = p.id GROUP BY c.nombre");

        setup_ = std::make_unique<test_support::InvokeProcess>();
        connection_id_ = test_support::save_connection(
            *setup_, IJson(e2e::mariadb_connection("MariaDB importación")));
        ASSERT_FALSE(connection_id_.empty());
        start_window("webdriver-sql-import.log");
    }

    static void TearDownTestSuite() {
        driver_.reset();
        setup_.reset();
        for (const char* database : {kSource, kCopy})
            mysql_test::admin(std::string("DROP DATABASE IF EXISTS `") + database + "`");
        WindowSuite::TearDownTestSuite();
    }

    // Presses the button of the page's dialogs of `role` whose text is `text`.
    static void press(const std::string& role, const std::string& text) {
        press_in_page(text, "[role=\"" + role + "\"]");
    }

    static Json toast(const std::string& prefix) {
        return wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].map((t) => "
            "t.textContent).find((t) => t.startsWith('" +
            prefix + "'))");
    }

    // The dump, through the export dialog of the database's row, with every
    // box of "Base(s) de datos" and "Tabla(s)" ticked.
    static fs::path export_in_window() {
        const std::string connection_row = "document.querySelector('[data-connection-id=\"" +
                                           connection_id_ +
                                           "\"] [data-testid=\"connection-row\"]')";
        const std::string database_row = "document.querySelector('[data-connection-id=\"" +
                                         connection_id_ + "\"] [data-database=\"" + kSource +
                                         "\"]')";
        wait_for(connection_row);
        driver_->execute(connection_row + ".click(); return true;");
        wait_for(database_row);
        driver_->execute(database_row +
                         ".dispatchEvent(new MouseEvent(\"contextmenu\", { bubbles: true, "
                         "clientX: 80, clientY: 200 })); return true;");
        wait_for("document.querySelector('[role=\"menu\"]')");
        driver_->execute(
            "[...document.querySelectorAll('[role=\"menuitem\"]')]"
            ".find((m) => m.textContent.trim() === 'Exportar SQL…').click(); return true;");
        wait_for("document.querySelector('[aria-labelledby=\"export-sql-title\"]')");
        Json ticked = driver_->execute(R"JS(
            const rows = [...document.querySelectorAll('[aria-labelledby="export-sql-title"] span')]
              .filter((s) => s.textContent === "Base(s) de datos" || s.textContent === "Tabla(s)")
              .map((s) => s.parentElement);
            for (const row of rows)
              for (const box of row.querySelectorAll('input[type="checkbox"]')) if (!box.checked) box.click();
            return rows.flatMap((row) => [...row.querySelectorAll('input[type="checkbox"]')].map((b) => b.checked));)JS");
        EXPECT_EQ(ticked, Json::array({true, true, true, true}));
        press("dialog", "Exportar");
        const fs::path dump = fs::path(*home_ / "fuente.sql");
        e2e::answer_save_dialog("Guardar exportación SQL", *home_ / "fuente");
        toast("Exportadas ");
        return dump;
    }

    // The program again, started with the dump as its first argument, and its offer shown.
    static void start_with(const fs::path& dump) {
        restart_window(Json::array({dump.string()}));
        wait_for_offer();
    }

    static void wait_for_offer() {
        wait_for("document.querySelector('[aria-labelledby=\"open-sql-title\"]')");
    }

    // Chooses the saved connection (the offer opens it) and the copy, then
    // asks for the import and waits for the question.
    static Json ask_to_import() {
        const std::string offer = "[aria-labelledby=\"open-sql-title\"] ";
        click(offer + "select option[value=\"" + connection_id_ + "\"]");
        click(offer + "select option[value=\"" + std::string(kCopy) + "\"]");
        press("dialog", "Importar en base de datos");
        // Its lines once it is drawn (an empty list would end the wait at once).
        return wait_for(
            "(() => { const lines = [...document.querySelectorAll('[role=\"alertdialog\"] p')]"
            ".map((p) => p.textContent); return lines.length > 0 ? lines : null; })()");
    }

    static inline std::unique_ptr<test_support::InvokeProcess> setup_;
    static inline std::string connection_id_;
};

TEST_F(SqlImportEndToEnd, ADumpOfTheSourceLandsInTheCopyOnlyWhenImportedThere) {
    const fs::path dump = export_in_window();
    ASSERT_TRUE(fs::exists(dump));
    const Column source_sums = checksums(kSource);
    start_with(dump);

    // Asked first, with the focus on "Cancelar"; cancelled, nothing ran.
    EXPECT_EQ(ask_to_import(), Json::array({std::string("El script cambia de base de datos: ") +
                                            kSource + " (USE, CREATE DATABASE, DROP DATABASE)."}));
    EXPECT_EQ(driver_->execute("return document.activeElement.textContent;"), "Cancelar");
    EXPECT_EQ(
        driver_->execute("return [...document.querySelectorAll('[role=\"alertdialog\"] "
                         "button')].map((b) => b.textContent);"),
        Json::array({"Cancelar", std::string("Importar en «") + kCopy + "»", "Ejecutar tal cual"}));
    press("alertdialog", "Cancelar");
    wait_for("!document.querySelector('[role=\"alertdialog\"]')");
    EXPECT_EQ(tables_of(kCopy), Column{});
    EXPECT_EQ(checksums(kSource), source_sums);
    EXPECT_EQ(driver_->execute(
                  "return !!document.querySelector('[aria-labelledby=\"open-sql-title\"]');"),
              true);

    // As written, the script goes back to its source and rewrites it: a
    // table made there since the dump is gone, and the copy stays empty.
    mysql_test::admin("CREATE TABLE " + in(kSource, "desde_la_copia") + " (a INT)");
    ask_to_import();
    press("alertdialog", "Ejecutar tal cual");
    toast("Importado (");
    EXPECT_EQ(tables_of(kCopy), Column{});
    EXPECT_EQ(tables_of(kSource), (Column{"clientes", "lineas", "notas", "pedidos", "resumen"}));
    EXPECT_EQ(checksums(kSource), source_sums);

    // Into the copy: every table and its rows land there, and the source,
    // with a table of its own made since, is left as it was.
    mysql_test::admin("CREATE TABLE " + in(kSource, "solo_en_la_fuente") + " (a INT)");
    driver_->execute("location.reload(); return true;");
    wait_for("document.readyState === 'complete'");
    wait_for_offer();
    ask_to_import();
    press("alertdialog", std::string("Importar en «") + kCopy + "»");
    EXPECT_EQ(toast("Importado ("), "Importado (9 filas afectadas)");
    EXPECT_EQ(checksums(kCopy), source_sums);
    EXPECT_EQ(checksums(kSource), source_sums);
    EXPECT_EQ(tables_of(kCopy), (Column{"clientes", "lineas", "notas", "pedidos", "resumen"}));
    EXPECT_EQ(tables_of(kSource),
              (Column{"clientes", "lineas", "notas", "pedidos", "resumen", "solo_en_la_fuente"}));
    EXPECT_EQ(
        mysql_test::first_column("SELECT total FROM " + in(kCopy, "resumen") + " ORDER BY nombre"),
        (Column{"9.75", "3.00"}));
    wait_for("!document.querySelector('[aria-labelledby=\"open-sql-title\"]')");
}

}  // namespace
