// The backup service's screens in the real window, against the fake service:
// a device sign-in with the code from the mailbox imports the account's
// database into the sidebar, the backups tab lists the account's backup, a
// download confirmed with its mailed code lands in the Downloads folder and
// "Abrir carpeta" hands that folder to the desktop's opener, and signing out
// brings the sign-in form back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

constexpr const char* kEmail = "ana@example.com";
constexpr const char* kPassword = "pw-de-Ana";

fake_service::Json account() {
    return {{"users", {fake_service::user("u1", kEmail, kPassword, "Ana Pérez")}},
            {"databases",
             {{{"owner", kEmail},
               {"id", "db1"},
               {"name", "ventas"},
               {"type", "mysql"},
               {"host", "10.0.0.5"},
               {"port", 3306},
               {"user", "backup"},
               {"password", "s3cret"},
               {"dbName", "ventas"}}}},
            {"backups",
             {{{"owner", kEmail},
               {"id", 7},
               {"database_name", "ventas"},
               {"size", 11},
               {"status", "completed"},
               {"created_at", "2024-05-01T03:00:00Z"},
               {"content", "aG9sYSBtdW5kbyE="},  // "hola mundo!"
               {"content_disposition", "attachment; filename=\"ventas.sql\""}}}}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CloudEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        const fs::path folder = home();
        fs::create_directories(folder / "Descargas");
        fs::create_directories(folder / "bin");
        fs::create_directories(folder / "tmp");
        std::ofstream(folder / "XDG_CONFIG_HOME" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
        // The desktop's opener, replaced by one that writes down what it was given.
        std::ofstream(folder / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (folder / "opened").string() << "'\n";
        fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);

        fake_ = std::make_unique<fake_service::FakeService>();
        fake_->seed(account());
        for (const auto& [key, value] : fake_->env()) set_environment(key, value);
        set_environment("HOME", folder.string());
        set_environment("TMPDIR", (folder / "tmp").string());
        const char* path = std::getenv("PATH");
        set_environment("PATH", (folder / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

        start_window("webdriver-cloud.log",
                     R"(document.querySelector("aside[aria-label='Conexiones']"))");
    }

    static void TearDownTestSuite() {
        driver_.reset();
        fake_.reset();
        WindowSuite::TearDownTestSuite();
    }

    static std::string text_of(const std::string& css) {
        return wait_for("document.querySelector('" + css + "')?.textContent").get<std::string>();
    }
    // Types a mailed code into the six boxes, from the first.
    static void type_code(const std::string& code) {
        click(R"([data-testid="code-boxes"] input)");
        keys({{code, false}});
    }

    // The codes mailed to the account so far, once there are `count` of them.
    static std::vector<std::string> mailed(std::size_t count) {
        for (int i = 0; i < 400; ++i) {
            auto codes = fake_->mailbox(kEmail);
            if (codes.size() >= count) return codes;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return fake_->mailbox(kEmail);
    }

    static std::string opened() {
        // The opener runs on its own; its line shows up once it ran.
        for (int i = 0; i < 400; ++i) {
            std::string text = read_file(home() / "opened");
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    static inline std::unique_ptr<fake_service::FakeService> fake_;
};

TEST_F(CloudEndToEnd, SignInImportDownloadOpenFolderAndSignOut) {
    click_by("xpath", "//*[@role='tab'][normalize-space()='Tessarond']");
    wait_for(R"(document.querySelector('[data-testid="sign-in-form"]'))");
    type_into(R"(input[type="email"])", kEmail);
    type_into(R"(input[placeholder="••••••••"])", kPassword);
    click_button("Continuar");

    auto codes = mailed(1);
    ASSERT_EQ(codes.size(), 1u);
    type_code(codes[0]);
    click_button("Verificar código");

    // The imported database shows in the sidebar and the user in the title bar.
    EXPECT_EQ(wait_for(R"([...document.querySelectorAll('[data-testid="connection-row"]')]
                            .map((r) => r.textContent).find((t) => t.includes("[TS] ventas")) && "found")"),
              "found");
    EXPECT_EQ(text_of(R"([data-testid="account-menu-name"])"), "Ana");
    wait_for(R"(document.querySelector('[data-testid="account-card"]'))");
    // The dialog closes by itself a moment after "¡Listo!".
    wait_for(R"(document.querySelector('[data-testid="verification-step"]') === null)");
    shot("cloud-signed-in");

    click(R"([role="tab"][data-sub-view="backups"])");
    wait_for(R"(document.querySelector('[data-testid="backup-row"][data-backup-id="7"]'))");
    EXPECT_EQ(text_of(R"([data-testid="tab-subtitle"])"), "1 backups");

    click(R"([data-backup-id="7"] button[title="Descargar"])");
    codes = mailed(2);
    ASSERT_EQ(codes.size(), 2u);
    type_code(codes[1]);

    EXPECT_EQ(wait_for(R"([...document.querySelectorAll('[data-testid="toast-message"]')]
                            .some((t) => t.textContent === "Backup descargado correctamente"))"),
              true);
    const fs::path saved = home() / "Descargas" / "ventas.sql";
    EXPECT_EQ(read_file(saved), "hola mundo!");

    shot("cloud-downloaded");
    click_button("Abrir carpeta");
    EXPECT_EQ(opened(), (home() / "Descargas").string() + "\n");

    click(R"([role="tab"][data-sub-view="cuenta"])");
    click_button("Cerrar sesión");
    wait_for(R"(document.querySelector('[data-testid="sign-in-form"]'))");
    EXPECT_EQ(driver_->execute(
                  R"(return document.querySelector('[data-testid="account-menu"]') === null;)"),
              true);
}

}  // namespace
