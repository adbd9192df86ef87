// The registration wizard in the real window, against the test MariaDB and
// the fake service: a backup account whose creation the server holds up (its
// account tables locked) and that ends after the wizard was closed is named
// in a toast over no wizard, new or an existing one whose password changed,
// and stays on the server with its rights.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_service/fake_service.h"
#include "mysql_driver/mysql_test_server.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-de-Ana";
constexpr const char* kDatabase = "tsqw_e2e_shop";

class WizardEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        server_ = mysql_test::server();
        ASSERT_FALSE(server_.host.empty());
        database_ = std::make_unique<mysql_test::ScratchDatabase>(kDatabase);
        fake_ = std::make_unique<fake_service::FakeService>();
        fake_->seed({{"users", {fake_service::user("u1", kEmail, kPassword, "Ana")}},
                     {"quota", {{"max_databases", 2}}}});
        for (const auto& [key, value] : fake_->env()) set_environment(key, value);
        set_environment("HOME", home().string());
        // Signed in before the window opens, as a user who signed in earlier.
        {
            test_support::InvokeProcess app;
            const Json start = app.call("tessarond_desktop_initiate",
                                        {{"email", kEmail}, {"password", kPassword}});
            ASSERT_TRUE(start.contains("ok")) << start.dump();
            const Json confirmed = app.call("tessarond_desktop_confirm",
                                            {{"verificationId", start["ok"]["verification_id"]},
                                             {"code", fake_->mailbox(kEmail).back()},
                                             {"email", kEmail},
                                             {"password", kPassword},
                                             {"userId", ""},
                                             {"userEmail", ""},
                                             {"userName", ""},
                                             {"discordLinked", false}});
            ASSERT_TRUE(confirmed.contains("ok")) << confirmed.dump();
        }
        start_window("webdriver-wizard.log",
                     R"(document.querySelector("aside[aria-label='Conexiones']"))");
    }

    static void TearDownTestSuite() {
        driver_.reset();
        fake_.reset();
        WindowSuite::TearDownTestSuite();
        database_.reset();
    }

    // Sets a field or a selection of the dialog the way typing or choosing
    // does for the page (React reads the input event, not the property).
    static void set_value(const std::string& label, const std::string& value) {
        const Json set = driver_->execute(
            R"JS(
            const [label, value] = arguments;
            const field = document.querySelector(`[role="dialog"] [aria-label="${label}"]`);
            if (!field) return false;
            const kind = field instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
            Object.getOwnPropertyDescriptor(kind.prototype, "value").set.call(field, value);
            field.dispatchEvent(new Event(kind === HTMLSelectElement ? "change" : "input", { bubbles: true }));
            return true;)JS",
            Json::array({label, value}));
        ASSERT_EQ(set, true) << label;
    }

    static std::string value_of(const std::string& label) {
        return driver_
            ->execute(
                R"JS(return document.querySelector(`[role="dialog"] [aria-label="${arguments[0]}"]`)?.value ?? "";)JS",
                Json::array({label}))
            .get<std::string>();
    }

    // Whether a toast shows `text` (a wait that ends without it fails the test).
    static bool toast_shown(const std::string& text) {
        wait_for_toast(text);
        return true;
    }

    // Opens the wizard and takes it to the account step on the test server;
    // the account is `user` when given, else the wizard's suggestion. The
    // account's name.
    static std::string to_account_step(const std::optional<std::string>& user) {
        click_button("Nueva base");
        wait_for(R"(document.querySelector('[data-testid="wizard-body"][data-step="server"]'))");
        set_value("Nombre en Tessarond", "Tienda");
        set_value("Host", server_.host);
        set_value("Puerto", std::to_string(server_.port));
        set_value("Usuario admin", server_.user);
        set_value("Contraseña admin", server_.password);
        click_button("Conectar al servidor");
        wait_for(R"(document.querySelector('[aria-label="Base de datos a respaldar"]'))");
        set_value("Base de datos a respaldar", kDatabase);
        click_button("Siguiente");
        wait_for(
            R"(document.querySelector('[role="dialog"] [aria-label="Usuario backup *"]')?.value)");
        if (user) set_value("Usuario backup *", *user);
        return value_of("Usuario backup *");
    }

    // Waits until the server holds the account's statement at the lock.
    static bool creation_waits() {
        for (int i = 0; i < 400; ++i) {
            auto waiting = mysql_test::first_column(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE (INFO LIKE 'CREATE USER%' "
                "OR INFO LIKE 'ALTER USER%') AND STATE LIKE 'Waiting for%'");
            if (!waiting.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    static inline mysql_test::ServerSettings server_;
    static inline std::unique_ptr<mysql_test::ScratchDatabase> database_;
    static inline std::unique_ptr<fake_service::FakeService> fake_;
};

TEST_F(WizardEndToEnd, AnAccountMadeAfterTheWizardClosedIsNamedAndStays) {
    driver_->execute(R"JS(
        [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === "Tessarond").click();
        return true;)JS");
    wait_for(R"(document.querySelector('[role="tab"][data-sub-view="databases"]'))");
    click(R"([role="tab"][data-sub-view="databases"])");

    // A new account, then the same one again: an account that exists takes
    // the new password.
    std::optional<std::string> account;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing account" : "a new account");
        const std::string user = to_account_step(account);
        ASSERT_TRUE(user.starts_with(existing ? *account : "tessarond_")) << user;
        auto locker = mysql_driver::mysql_connect(*mysql_test::target());
        ASSERT_TRUE(locker) << locker.error().message();
        ASSERT_TRUE(mysql_driver::mysql_exec(*locker, "LOCK TABLES mysql.global_priv WRITE"));
        ASSERT_TRUE(mysql_driver::mysql_drain_results(*locker));
        click_button("Crear usuario en el servidor");
        EXPECT_TRUE(creation_waits());
        click(R"([role="dialog"] button[aria-label="Cerrar"])");
        wait_for(R"(document.querySelector('[role="dialog"]') === null)");
        ASSERT_TRUE(mysql_driver::mysql_exec(*locker, "UNLOCK TABLES"));
        ASSERT_TRUE(mysql_driver::mysql_drain_results(*locker));

        EXPECT_TRUE(toast_shown(
            existing
                ? "El asistente se cerró: la contraseña del usuario " + user + "@% cambió en MySQL"
                : "El asistente se cerró: el usuario de backup " + user +
                      "@% quedó creado en MySQL y no se usará; bórralo desde «Usuarios "
                      "MySQL» si no lo necesitas"));
        EXPECT_EQ(driver_->execute(R"(return document.querySelector('[role="dialog"]') === null;)"),
                  true);
        const auto grants = mysql_test::first_column("SHOW GRANTS FOR '" + user + "'@'%'");
        ASSERT_EQ(grants.size(), 2u);
        EXPECT_EQ(grants[1].value_or(""),
                  "GRANT SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER ON `tsqw\\_e2e\\_shop`.* "
                  "TO `" +
                      user + "`@`%`");
        account = user;
    }
    if (account) mysql_test::admin("DROP USER IF EXISTS '" + *account + "'@'%'");
}

}  // namespace
