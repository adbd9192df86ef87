#pragma once
// The pieces the real-window fixture (window.h) is made of: the program
// started by WebDriver with the driver's log kept where scripts/test-e2e
// collects logs, the wait for the page to draw, the saved connections it
// finds at its start, key presses and waits in the page.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/build_dirs.h"
#include "webdriver.h"

namespace e2e {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at folders of
// those names under `home`, which the program started next inherits, for
// good (WindowSuite::make_home gives the old ones back).
inline void use_xdg_folders_under(const std::filesystem::path& home) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::filesystem::path folder = home / name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
}

// The program of this build, for a driver's session.
inline std::string program_path() {
    return (test_support::binary_dir() / "tessarond-sql").string();
}

// Where the driver's log `log_name` goes: TSQ_E2E_LOG_DIR, where
// scripts/test-e2e collects the logs, else `home`.
inline std::filesystem::path driver_log(const std::string& log_name,
                                        const std::filesystem::path& home) {
    const char* logs = std::getenv("TSQ_E2E_LOG_DIR");
    return logs ? std::filesystem::path(logs) / log_name : home / log_name;
}

// Starts the program of this build under a new driver whose log is
// `log_name`. The log also holds the page's console, which the test build
// writes there.
inline std::unique_ptr<WebDriver> start_program(const std::string& log_name,
                                                const std::filesystem::path& home) {
    auto driver = std::make_unique<WebDriver>(driver_log(log_name, home).string());
    driver->start_session(program_path());
    return driver;
}

// Answers the native save dialog titled `title` with `path`, as a person
// would: its name field takes the whole path.
inline void answer_save_dialog(const std::string& title, const std::string& path) {
    const std::string search =
        "xdotool search --sync --onlyvisible --name '" + title + "' windowactivate --sync";
    ASSERT_EQ(std::system(search.c_str()), 0);
    // The dialog selects the suggested name without its extension: clear the
    // whole field first, once the window has the keyboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+a BackSpace"), 0);
    ASSERT_EQ(std::system(("xdotool type --delay 5 '" + path + "'").c_str()), 0);
    ASSERT_EQ(std::system("xdotool key Return"), 0);
}

// Waits until the front end has drawn into #root.
inline void wait_for_root(WebDriver& driver) {
    const Json ready = driver.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        (function poll() {
          const root = document.getElementById("root");
          if (document.readyState === "complete" && root && root.children.length > 0) done(true);
          else setTimeout(poll, 25);
        })();)JS");
    if (ready != true) throw std::runtime_error("the page did not draw: " + ready.dump());
}

// A saved SQLite connection as connections.json holds it.
inline Json saved_sqlite_connection(const std::string& id, const std::string& name,
                                    const std::string& path) {
    return {{"id", id},
            {"name", name},
            {"host", path},
            {"port", 0},
            {"user", ""},
            {"password_enc", ""},
            {"database", nullptr},
            {"db_type", "sqlite"},
            {"mysql_client_lib", "libmariadb"},
            {"pg_ssl_mode", "prefer"},
            {"color", nullptr},
            {"favorite", false},
            {"created_at", "1700000000"}};
}

// Writes the saved connections the program finds at its start.
inline void save_connections(const std::filesystem::path& home, const Json& connections) {
    const std::filesystem::path saved =
        home / "XDG_CONFIG_HOME" / "TessarondSQL" / "connections.json";
    std::filesystem::create_directories(saved.parent_path());
    std::ofstream(saved) << connections.dump(2);
}

// WebDriver's codes for keys that are not characters.
inline constexpr const char* kControl = "\xee\x80\x89";  // U+E009
inline constexpr const char* kEnter = "\xee\x80\x87";    // U+E007

// The key presses of each group's text, one character (or key code) after
// another, with Control held around a group when asked: the body of a
// WebDriver /actions request.
inline Json key_presses(const std::vector<std::pair<std::string, bool>>& groups) {
    Json actions = Json::array();
    for (const auto& [text, with_control] : groups) {
        if (with_control) actions.push_back({{"type", "keyDown"}, {"value", kControl}});
        for (size_t i = 0; i < text.size();) {
            // One UTF-8 sequence at a time: the key codes are three bytes long.
            const auto lead = static_cast<unsigned char>(text[i]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const std::string key = text.substr(i, length);
            actions.push_back({{"type", "keyDown"}, {"value", key}});
            actions.push_back({{"type", "keyUp"}, {"value", key}});
            i += length;
        }
        if (with_control) actions.push_back({{"type", "keyUp"}, {"value", kControl}});
    }
    return {
        {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
}

// Makes an SQLite file by running `script` on it.
inline void make_sqlite_database(const std::string& path, const std::string& script) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path);
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(path + ": " + message);
}

// The start of a suite on one SQLite file: the file `db` made by `script`,
// saved as the only connection (`id`, shown as `name`), and the program
// started on `home` and drawn. (A WindowSuite does the same with
// make_sqlite_database, save_sqlite_connection and start_window.)
inline std::unique_ptr<WebDriver> start_on_sqlite_file(
    const std::filesystem::path& home, const std::string& db, const std::string& script,
    const std::string& id, const std::string& name, const std::string& log_name) {
    make_sqlite_database(db, script);
    save_connections(home, Json::array({saved_sqlite_connection(id, name, db)}));
    auto driver = start_program(log_name, home);
    wait_for_root(*driver);
    return driver;
}

// Sets variables of the environment that the program started next inherits
// (through the driver), and gives the old values back when it ends, so that
// the suites after this one start as before.
class ProgramEnvironment {
public:
    ProgramEnvironment() = default;
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;
    ~ProgramEnvironment() {
        for (const auto& [key, value] : saved_) {
            if (value)
                setenv(key.c_str(), value->c_str(), 1);
            else
                unsetenv(key.c_str());
        }
    }

    void set(const std::string& key, const std::string& value) {
        const char* old = std::getenv(key.c_str());
        saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(key.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Waits in the page until `condition` (a script expression; one that throws
// counts as not yet) holds, and answers its value. A wait that ends without
// it names the condition and what the page showed.
inline Json wait_in_page(WebDriver& driver, const std::string& condition) {
    const std::string script =
        "const done = arguments[arguments.length - 1];"
        "(function poll() { let value = null; try { value = (" +
        condition + "); } catch (e) {} if (value) done(value); else setTimeout(poll, 25); })();";
    try {
        // An element the condition answers may be drawn anew between the
        // answer and the driver's taking of it; it is then looked for again.
        for (int attempt = 1;; ++attempt) {
            try {
                return driver.execute_async(script);
            } catch (const std::exception& e) {
                if (attempt == 3 ||
                    std::string(e.what()).find("stale element reference") == std::string::npos)
                    throw;
            }
        }
    } catch (const std::exception& e) {
        std::string shown;
        std::string focused;
        try {
            shown = driver.execute("return document.body.innerText;").get<std::string>();
            focused =
                driver.execute("return document.activeElement?.outerHTML.slice(0, 200) ?? '';")
                    .get<std::string>();
        } catch (const std::exception&) {
            // the page itself is gone
        }
        throw std::runtime_error("waiting for " + condition + ": " + e.what() + "\npage text:\n" +
                                 shown + "\nfocus on: " + focused);
    }
}

}  // namespace e2e
