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
#include "program.h"
#include "support/invoke_process.h"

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

class AccountsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test-e2e (needs an X server)";
        const mysql_test::ServerSettings server = mysql_test::server();
        ASSERT_FALSE(server.host.empty());
        drop_accounts();
        database_ = std::make_unique<mysql_test::ScratchDatabase>(kDatabase);

        home_ = std::make_unique<test_support::TempDir>();
        e2e::use_xdg_folders_under(home_->path());
        driver_ = e2e::start_program("webdriver-accounts.log", home_->path());
        wait_for(R"(document.readyState === "complete" &&
                    document.querySelector("aside[aria-label='Conexiones']"))");

        // The connection is saved the way the connection dialog saves it.
        Json saved = driver_->execute_async(
            R"JS(
            const [input, done] = arguments;
            window.__TESSAROND_BRIDGE__.invoke("save_connection", { input })
              .then((id) => done(id), (e) => done("failed: " + String(e)));)JS",
            Json::array({{{"id", kConnection},
                          {"name", "MariaDB de pruebas"},
                          {"host", server.host},
                          {"port", server.port},
                          {"user", server.user},
                          {"password", server.password},
                          {"database", kDatabase},
                          {"db_type", "mysql"},
                          {"mysql_client_lib", "libmariadb"}}}));
        ASSERT_EQ(saved, kConnection);
    }

    static void TearDownTestSuite() {
        driver_.reset();
        home_.reset();
        drop_accounts();
        database_.reset();
    }

    static void drop_accounts() {
        mysql_test::admin("DROP USER IF EXISTS 'qa_user'@'%'");
        mysql_test::admin("DROP USER IF EXISTS 'qa_user_copy'@'%'");
        mysql_test::admin("DROP USER IF EXISTS 'qa_pattern'@'%'");
    }

    void SetUp() override { ASSERT_NE(driver_, nullptr) << "the program did not start"; }

    // Waits in the page until `condition` (a script expression) holds, and
    // answers its value. A wait that ends without it names the condition and
    // what the page showed.
    static Json wait_for(const std::string& condition) {
        return e2e::wait_in_page(*driver_, condition);
    }

    static std::string element(const std::string& css) {
        Json found = driver_->post("/element", {{"using", "css selector"}, {"value", css}});
        return found.begin().value().get<std::string>();
    }

    // A real click on what the selector finds.
    static void click(const std::string& css) {
        wait_for("document.querySelector(" + Json(css).dump() + ")");
        try {
            driver_->post("/element/" + element(css) + "/click", Json::object());
        } catch (const std::exception& e) {
            throw std::runtime_error("clicking " + css + ": " + e.what());
        }
    }

    // A real click on the button (or tab) inside `scope` whose text, trimmed, is `text`.
    static void click_button(const std::string& scope, const std::string& text) {
        const std::string found =
            wait_for("(() => { const b = [...document.querySelectorAll(" +
                     Json(scope + " button").dump() +
                     ")].find((b) => b.textContent.trim() === " + Json(text).dump() +
                     " && !b.disabled); if (!b) return null; b.dataset.e2eTarget = "
                     "String(++window.__e2eTargets || (window.__e2eTargets = 1)); return "
                     "b.dataset.e2eTarget; })()")
                .get<std::string>();
        click("[data-e2e-target=\"" + found + "\"]");
    }

    // Types into the (empty) input the selector finds, key by key.
    static void type_into(const std::string& css, const std::string& text) {
        wait_for("document.querySelector(" + Json(css).dump() + ")");
        driver_->post("/element/" + element(css) + "/value", {{"text", text}});
    }

    // Waits for the toast, then closes every toast: they are drawn above the
    // dialogs and would take the next presses meant for them.
    static void wait_for_toast(const std::string& text) {
        wait_for(
            "[...document.querySelectorAll('[data-testid=\"toast-message\"]')].some((t) => "
            "t.textContent === " +
            Json(text).dump() + ")");
        driver_->execute(
            "document.querySelectorAll('[data-toast-type] button[aria-label=\"Cerrar\"]')"
            ".forEach((b) => b.click()); return true;");
        wait_for("!document.querySelector('[data-toast-type]')");
    }

    static inline std::unique_ptr<mysql_test::ScratchDatabase> database_;
    static inline std::unique_ptr<test_support::TempDir> home_;
    static inline std::unique_ptr<e2e::WebDriver> driver_;
};

constexpr const char* kView = "[data-screen='MysqlUsersView']";
constexpr const char* kEditor = "[role='dialog'][aria-labelledby='mysql-user-editor-title']";

TEST_F(AccountsEndToEnd, CreateQuickRightsEditCloneAndRemoveAnAccount) {
    // Connecting the saved row opens its database; the monitor follows it.
    click(std::string("[data-connection-id='") + kConnection + "'] [data-testid='connection-row']");
    wait_for(
        R"([...document.querySelectorAll("[role='tab']")].some((t) => t.textContent.trim() === "qa_accounts_e2e"))");
    click_button("", "Monitor");
    click_button("[data-screen='MonitorView']", "Usuarios y permisos");
    // No account has rights on the new database yet: the filtered list is empty.
    wait_for(std::string("document.querySelector(\"") + kView +
             " nav[aria-label='Usuarios']\")?.textContent === 'Sin usuarios'");

    // " Agregar": qa_user on any host, SELECT on the database (the form's start).
    click_button(kView, "Agregar");
    wait_for(std::string("document.querySelector(\"") + kEditor + " [data-grant='" + kDatabase +
             "']\")");
    type_into(std::string(kEditor) + " input[aria-label='Nombre de usuario']", "qa_user");
    click(std::string(kEditor) + " button[aria-label='Hosts habituales']");
    click_button(kEditor, "Acceso desde cualquier lugar");
    type_into(std::string(kEditor) + " input[aria-label='Contraseña']", "Qa-pass-1");
    type_into(std::string(kEditor) + " input[aria-label='Repetir contraseña']", "Qa-pass-1");
    click_button(kEditor, "Crear usuario");
    wait_for_toast("Usuario 'qa_user'@'%' creado");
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
    click_button(kView, "Guardar BD rápido");
    wait_for_toast("Permisos guardados");
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user' AND Host = '%'"),
              "YYN");

    // " Editar": three simultaneous connections.
    click_button(kView, "Editar");
    wait_for("document.querySelector(" +
             Json(std::string(kEditor) + " input[aria-label='Nombre de usuario']").dump() +
             ")?.value === 'qa_user'");
    click_button(kEditor, "Limitaciones");
    type_into(std::string(kEditor) + " input[aria-label='Conexiones simultáneas']", "3");
    click_button(kEditor, "Guardar cambios");
    wait_for_toast("Usuario actualizado");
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
    click_button(kView, "Clonar");
    wait_for("document.querySelector(" +
             Json(std::string(kEditor) + " input[aria-label='Nombre de usuario']").dump() +
             ")?.value === 'qa_user_copy'");
    type_into(std::string(kEditor) + " input[aria-label='Contraseña']", "Qa-pass-2");
    type_into(std::string(kEditor) + " input[aria-label='Repetir contraseña']", "Qa-pass-2");
    click_button(kEditor, "Crear usuario");
    wait_for_toast("Usuario 'qa_user_copy'@'%' creado; sin copiar: permisos de tabla");
    wait_for(std::string("document.querySelector(\"") + kView +
             " [data-account='qa_user_copy@%'] [title='Acceso a esta BD']\")");
    EXPECT_EQ(one_value("SELECT CONCAT(Select_priv, Insert_priv, Update_priv) FROM mysql.db "
                        "WHERE User = 'qa_user_copy' AND Host = '%'"),
              "YYN");
    EXPECT_EQ(one_value("SELECT max_user_connections FROM mysql.user WHERE User = 'qa_user_copy'"),
              "3");

    // " Eliminar", confirmed: qa_user leaves the server and the list.
    click(std::string(kView) + " [data-account='qa_user@%']");
    click_button(kView, "Eliminar");
    wait_for(
        R"(document.querySelector("[role='alertdialog']")?.textContent.includes("Se eliminará el usuario 'qa_user'@'%'. Esta acción es irreversible."))");
    click_button("[role='alertdialog']", "Eliminar");
    wait_for_toast("Usuario eliminado");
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
    click_button(kView, "Editar");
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
    click_button(kEditor, "Guardar cambios");
    wait_for_toast("Usuario actualizado");
    EXPECT_EQ(one_value("SELECT GROUP_CONCAT(CONCAT(Db, ' ', Select_priv, Insert_priv) ORDER BY "
                        "Db) FROM mysql.db WHERE User = 'qa_pattern'"),
              rights_before);
    auto as_pattern = mysql_test::target(std::nullopt, "qa_pattern", "Qa-new-1");
    ASSERT_TRUE(as_pattern);
    EXPECT_TRUE(mysql_driver::mysql_ping(*as_pattern)) << "the new password does not log in";
}

}  // namespace
