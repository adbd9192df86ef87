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
#include "program.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"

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

// Key presses of plain characters, one after another.
Json typing(const std::string& text) {
    Json actions = Json::array();
    for (char c : text) {
        const std::string key(1, c);
        actions.push_back({{"type", "keyDown"}, {"value", key}});
        actions.push_back({{"type", "keyUp"}, {"value", key}});
    }
    return {
        {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CloudEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test-e2e (needs an X server)";
        home_ = std::make_unique<test_support::TempDir>();
        const fs::path home(home_->path());
        fs::create_directories(home / "Descargas");
        fs::create_directories(home / "bin");
        fs::create_directories(home / "tmp");
        std::map<std::string, std::string> env;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const fs::path folder = home / name;
            fs::create_directories(folder);
            env[name] = folder.string();
        }
        std::ofstream(home / "XDG_CONFIG_HOME" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n";
        // The desktop's opener, replaced by one that writes down what it was given.
        std::ofstream(home / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home / "opened").string() << "'\n";
        fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);

        fake_ = std::make_unique<fake_service::FakeService>();
        fake_->seed(account());
        for (const auto& [key, value] : fake_->env()) env[key] = value;
        env["HOME"] = home.string();
        env["TMPDIR"] = (home / "tmp").string();
        const char* path = std::getenv("PATH");
        env["PATH"] = (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        env_ = std::make_unique<e2e::ProgramEnvironment>();
        for (const auto& [key, value] : env) env_->set(key, value);

        driver_ = e2e::start_program("webdriver-cloud.log", home);
        wait_for(
            R"(document.readyState === "complete" && document.querySelector("aside[aria-label='Conexiones']"))");
    }

    static void TearDownTestSuite() {
        driver_.reset();
        fake_.reset();
        env_.reset();
        home_.reset();
    }

    void SetUp() override { ASSERT_NE(driver_, nullptr) << "the program did not start"; }

    // Waits in the page until `condition` (a script expression) holds, and answers its value.
    static Json wait_for(const std::string& condition) {
        return e2e::wait_in_page(*driver_, condition);
    }

    static std::string find(const std::string& using_, const std::string& value) {
        Json found = driver_->post("/element", {{"using", using_}, {"value", value}});
        return found.begin().value().get<std::string>();
    }
    static void click(const std::string& using_, const std::string& value) {
        try {
            driver_->post("/element/" + find(using_, value) + "/click", Json::object());
        } catch (const std::exception& e) {
            shot("cloud-failed-click");
            throw std::runtime_error("click on " + value + ": " + e.what());
        }
    }
    // The window as the driver sees it, into the screenshots folder.
    static void shot(const std::string& name) {
        const std::string data = driver_->get("/screenshot").get<std::string>();
        std::string bytes;
        unsigned buffer = 0;
        int bits = 0;
        for (char c : data) {
            const char* alphabet =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const char* at = std::strchr(alphabet, c);
            if (c == '=' || at == nullptr) continue;
            buffer = buffer << 6 | static_cast<unsigned>(at - alphabet);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>(buffer >> bits & 0xff));
            }
        }
        const char* folder = std::getenv("TSQ_E2E_SCREENSHOTS");
        const fs::path out =
            (folder ? fs::path(folder) : test_support::binary_dir() / "screenshots") /
            (name + ".png");
        fs::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary) << bytes;
        std::printf("screenshot: %s\n", out.c_str());
    }
    static void click_button(const std::string& text) {
        click("xpath", "//button[normalize-space()='" + text + "']");
    }
    static void type_into(const std::string& css, const std::string& text) {
        driver_->post("/element/" + find("css selector", css) + "/value", {{"text", text}});
    }
    static std::string text_of(const std::string& css) {
        return wait_for("document.querySelector('" + css + "')?.textContent").get<std::string>();
    }
    // Types a mailed code into the six boxes, from the first.
    static void type_code(const std::string& code) {
        wait_for(R"(document.querySelector('[data-testid="code-boxes"] input'))");
        click("css selector", R"([data-testid="code-boxes"] input)");
        driver_->post("/actions", typing(code));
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
            std::string text = read_file(fs::path(home_->path()) / "opened");
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "";
    }

    static inline std::unique_ptr<test_support::TempDir> home_;
    static inline std::unique_ptr<fake_service::FakeService> fake_;
    static inline std::unique_ptr<e2e::ProgramEnvironment> env_;
    static inline std::unique_ptr<e2e::WebDriver> driver_;
};

TEST_F(CloudEndToEnd, SignInImportDownloadOpenFolderAndSignOut) {
    click("xpath", "//*[@role='tab'][normalize-space()='Tessarond']");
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

    click("css selector", R"([role="tab"][data-sub-view="backups"])");
    wait_for(R"(document.querySelector('[data-testid="backup-row"][data-backup-id="7"]'))");
    EXPECT_EQ(text_of(R"([data-testid="tab-subtitle"])"), "1 backups");

    click("css selector", R"([data-backup-id="7"] button[title="Descargar"])");
    codes = mailed(2);
    ASSERT_EQ(codes.size(), 2u);
    type_code(codes[1]);

    EXPECT_EQ(wait_for(R"([...document.querySelectorAll('[data-testid="toast-message"]')]
                            .some((t) => t.textContent === "Backup descargado correctamente"))"),
              true);
    const fs::path saved = fs::path(home_->path()) / "Descargas" / "ventas.sql";
    EXPECT_EQ(read_file(saved), "hola mundo!");

    shot("cloud-downloaded");
    click_button("Abrir carpeta");
    EXPECT_EQ(opened(), (fs::path(home_->path()) / "Descargas").string() + "\n");

    click("css selector", R"([role="tab"][data-sub-view="cuenta"])");
    click_button("Cerrar sesión");
    wait_for(R"(document.querySelector('[data-testid="sign-in-form"]'))");
    EXPECT_EQ(driver_->execute(
                  R"(return document.querySelector('[data-testid="account-menu"]') === null;)"),
              true);
}

}  // namespace
