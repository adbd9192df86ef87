// The MySQL account screens in the real window, against the test MariaDB: a
// saved connection is opened on a database, and the monitor's "Usuarios y
// permisos" tab creates, changes, clones and removes an account, each step
// checked on the server itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mysql_driver/mysql_test_server.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

// The database opened holds "_", which GRANT reads as a wildcard unless it is
// escaped: the access mark of the list only shows when the look-up by name
// matches the escaped form.
constexpr const char* kDatabase = "qa_accounts_e2e";
constexpr const char* kConnection = "qa-maria";

std::optional<std::string> one_value(const std::string& sql) {
    auto column = mysql_test::first_column(sql);
    if (column.empty()) return std::nullopt;
    return column.front();
}

class AccountsEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const mysql_test::ServerSettings server = mysql_test::server();
        ASSERT_FALSE(server.host.empty());
        drop_accounts();
        database_ = std::make_unique<mysql_test::ScratchDatabase>(kDatabase);

        start_window("webdriver-accounts.log",
                     "document.querySelector(\"aside[aria-label='Conexiones']\")");

        // The connection is saved the way the connection dialog saves it.
        Json input = e2e::mariadb_connection("MariaDB de pruebas", kDatabase);
        input["id"] = kConnection;
        ASSERT_EQ(save_connection_in_page(input), kConnection);
    }

    static void TearDownTestSuite() {
        WindowSuite::TearDownTestSuite();
        drop_accounts();
        database_.reset();
    }

    static void drop_accounts() {
        mysql_test::admin("DROP USER IF EXISTS 'qa_user'@'%'");
        mysql_test::admin("DROP USER IF EXISTS 'qa_user_copy'@'%'");
        mysql_test::admin("DROP USER IF EXISTS 'qa_pattern'@'%'");
    }

    static inline std::unique_ptr<mysql_test::ScratchDatabase> database_;
};

constexpr const char* kView = "[data-screen='MysqlUsersView']";
constexpr const char* kEditor = "[role='dialog'][aria-labelledby='mysql-user-editor-title']";

TEST_F(AccountsEndToEnd, CreateQuickRightsEditCloneAndRemoveAnAccount) {
    // Connecting the saved row opens its database; the monitor follows it.
    click(std::string("[data-connection-id='") + kConnection + "'] [data-testid='connection-row']");
    wait_for(
        R"([...document.querySelectorAll("[role='tab']")].some((t) => t.textContent.trim() === "qa_accounts_e2e"))");
    click_button("Monitor");
    click_button("Usuarios y permisos", "[data-screen='MonitorView']");
    // No account has rights on the new database yet: the filtered list is empty.
    wait_for(std::string("document.querySelector(\"") + kView +
             " nav[aria-label='Usuarios']\")?.textContent === 'Sin usuarios'");

    // " Agregar": qa_user on any host, SELECT on the database (the form's start).
    click_button("Agregar", kView);
    wait_for(std::string("document.querySelector(\"") + kEditor + " [data-grant='" + kDatabase +
             "']\")");
    type_into(std::string(kEditor) + " input[aria-label='Nombre de usuario']", "qa_user");
    click(std::string(kEditor) + " button[aria-label='Hosts habituales']");
    click_button("Acceso desde cualquier lugar", kEditor);
    type_into(std::string(kEditor) + " input[aria-label='Contraseña']", "Qa-pass-1");
    type_into(std::string(kEditor) + " input[aria-label='Repetir contraseña']", "Qa-pass-1");
    click_button("Crear usuario", kEditor);
    dismiss_toast("Usuario 'qa_user'@'%' creado");
    // Listed with the access mark ("Solo con acceso a BD" is ticked from the start).
    wait_for(std::string("document.querySelector(\"") + kView +
             " [data-account='qa_user@%'] [title='Acceso a esta BD']\")");
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user' AND Host = '%'"),
              "YNN");

    // Selecting it shows its GRANT line.
    click(std::string(kView) + " [data-account='qa_user@%']");
    Json grant = wait_for(std::string("[...document.querySelectorAll(\"") + kView +
                          " section[aria-label='SHOW GRANTS'] pre\")].map((p) => p.textContent)"
                          ".find((t) => t.includes('GRANT SELECT ON'))");
    EXPECT_NE(grant.get<std::string>().find("`qa_user`@`%`"), std::string::npos) << grant;

    // INSERT ticked, "Guardar BD rápido": the server holds SELECT and INSERT.
    const std::string quick =
        std::string(kView) + " section[aria-label='Permisos en la base de datos']";
    wait_for("document.querySelector(" + Json(quick + " label[title='SELECT'] input").dump() +
             ")?.checked");
    click(quick + " label[title='INSERT'] input");
    click_button("Guardar BD rápido", kView);
    dismiss_toast("Permisos guardados");
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user' AND Host = '%'"),
              "YYN");

    // " Editar": three simultaneous connections.
    click_button("Editar", kView);
    wait_for("document.querySelector(" +
             Json(std::string(kEditor) + " input[aria-label='Nombre de usuario']").dump() +
             ")?.value === 'qa_user'");
    click_button("Limitaciones", kEditor);
    type_into(std::string(kEditor) + " input[aria-label='Conexiones simultáneas']", "3");
    click_button("Guardar cambios", kEditor);
    dismiss_toast("Usuario actualizado");
    EXPECT_EQ(one_value("SELECT max_user_connections FROM mysql.user WHERE User = 'qa_user' AND "
                        "Host = '%'"),
              "3");
    // The edit left the database rights as they were.
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user' AND Host = '%'"),
              "YYN");

    // " Clonar" with a password: qa_user_copy, with the same rights and the access mark.
    // A right on one table, which the form has no place for, is named by the
    // toast as not copied.
    mysql_test::admin("CREATE TABLE qa_accounts_e2e.t (a INT)");
    mysql_test::admin("GRANT SELECT ON qa_accounts_e2e.t TO 'qa_user'@'%'");
    wait_for(std::string("!document.querySelector(\"") + kEditor + "\")");
    click_button("Clonar", kView);
    wait_for("document.querySelector(" +
             Json(std::string(kEditor) + " input[aria-label='Nombre de usuario']").dump() +
             ")?.value === 'qa_user_copy'");
    type_into(std::string(kEditor) + " input[aria-label='Contraseña']", "Qa-pass-2");
    type_into(std::string(kEditor) + " input[aria-label='Repetir contraseña']", "Qa-pass-2");
    click_button("Crear usuario", kEditor);
    dismiss_toast("Usuario 'qa_user_copy'@'%' creado; sin copiar: permisos de tabla");
    wait_for(std::string("document.querySelector(\"") + kView +
             " [data-account='qa_user_copy@%'] [title='Acceso a esta BD']\")");
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user_copy' AND Host = '%'"),
              "YYN");
    EXPECT_EQ(one_value("SELECT max_user_connections FROM mysql.user WHERE User = 'qa_user_copy'"),
              "3");

    // " Eliminar", confirmed: qa_user leaves the server and the list.
    click(std::string(kView) + " [data-account='qa_user@%']");
    click_button("Eliminar", kView);
    wait_for(
        R"(document.querySelector("[role='alertdialog']")?.textContent.includes("Se eliminará el usuario 'qa_user'@'%'. Esta acción es irreversible."))");
    click_button("Eliminar", "[role='alertdialog']");
    dismiss_toast("Usuario eliminado");
    wait_for(std::string("!document.querySelector(\"") + kView + " [data-account='qa_user@%']\")");
    EXPECT_EQ(one_value("SELECT COUNT(*) FROM mysql.user WHERE User = 'qa_user'"), "0");
    EXPECT_EQ(one_value("SELECT COUNT(*) FROM mysql.user WHERE User = 'qa_user_copy'"), "1");

    // An account whose grant is a pattern made with the server's client
    // (every database starting with "qa_acc"): its password changed in the
    // editor, and nothing else, it keeps the pattern as it was.
    mysql_test::admin("CREATE USER 'qa_pattern'@'%' IDENTIFIED BY 'Qa-old-1'");
    mysql_test::admin("GRANT SELECT, INSERT ON `qa\\_acc%`.* TO 'qa_pattern'@'%'");
    const std::string rights_before = one_value(
                                          "SELECT GROUP_CONCAT(CONCAT(Db, ' ', Select_priv, "
                                          "Insert_priv) ORDER BY Db) FROM mysql.db "
                                          "WHERE User = 'qa_pattern'")
                                          .value_or("");
    ASSERT_EQ(rights_before, "qa\\_acc% YY");
    // It holds no grant on the open database itself: it shows once the
    // list is reloaded and not narrowed to the accounts of that database.
    click(std::string(kView) + " button[title='Actualizar']");
    click(std::string(kView) + " header input[type='checkbox']");
    click(std::string(kView) + " [data-account='qa_pattern@%']");
    click_button("Editar", kView);
    wait_for("document.querySelector(" +
             Json(std::string(kEditor) + " input[aria-label='Nombre de usuario']").dump() +
             ")?.value === 'qa_pattern'");
    // The block shows the pattern as written, marked as one.
    EXPECT_EQ(wait_for(std::string("[...document.querySelectorAll(\"") + kEditor +
                       " [data-grant]\")].map((b) => b.dataset.grant + (b.querySelector("
                       "'[data-pattern]') ? ' (patrón)' : '')).join(', ')"),
              "qa\\_acc% (patrón)");
    type_into(std::string(kEditor) + " input[aria-label='Contraseña']", "Qa-new-1");
    type_into(std::string(kEditor) + " input[aria-label='Repetir contraseña']", "Qa-new-1");
    click_button("Guardar cambios", kEditor);
    dismiss_toast("Usuario actualizado");
    EXPECT_EQ(one_value("SELECT GROUP_CONCAT(CONCAT(Db, ' ', Select_priv, Insert_priv) ORDER BY "
                        "Db) FROM mysql.db WHERE User = 'qa_pattern'"),
              rights_before);
    auto as_pattern = mysql_test::target(std::nullopt, "qa_pattern", "Qa-new-1");
    ASSERT_TRUE(as_pattern);
    EXPECT_TRUE(mysql_driver::mysql_ping(*as_pattern)) << "the new password does not log in";
}

}  // namespace
