// The real program in its real window, driven through WebKitWebDriver under
// the X server that scripts/test-e2e starts. Security checks go through the
// page's own content and its own bridge, since WebDriver's scripts are not
// bound by the page's policy.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "shell/answers.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"
#include "window.h"

namespace fs = std::filesystem;
using e2e::Json;

namespace {

// One program for the whole suite, in a home of its own.
class ShellEndToEnd : public e2e::WindowSuite {
protected:
    static void SetUpTestSuite() {
        if (!make_home()) return;
        start_window("webdriver.log");
    }

    // Calls a command through the page's bridge, keeping what a rejection
    // hands the page: {"ok": value} or {"err": message, "type": typeof}.
    static Json bridge_answer(const std::string& cmd, const Json& args = Json::object()) {
        return driver_->execute_async(R"JS(
            const [cmd, args, done] = arguments;
            window.__TESSAROND_BRIDGE__.invoke(cmd, args).then(
              (value) => done({ ok: value === undefined ? "undefined" : value }),
              (error) => done({ err: error, type: typeof error }));)JS",
                                      Json::array({cmd, args}));
    }

    static void expect_rejection(const Json& answer, const std::string& message) {
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        EXPECT_EQ(answer["type"], "string") << answer.dump();
        EXPECT_EQ(answer["err"], message);
    }
};

TEST_F(ShellEndToEnd, WindowShowsTheEmbeddedPageAt1440x900) {
    EXPECT_EQ(driver_->get("/url"), "app://localhost/index.html");
    EXPECT_EQ(driver_->get("/title"), "Tessarond SQL");
    Json rect = driver_->get("/window/rect");
    EXPECT_EQ(rect["width"], 1440);
    EXPECT_EQ(rect["height"], 900);
    Json page = driver_->execute(R"JS(return {
        lang: document.documentElement.lang,
        dark: document.documentElement.classList.contains("dark"),
        width: window.innerWidth, height: window.innerHeight,
        scripts: Array.from(document.scripts).map((s) => s.src),
      };)JS");
    EXPECT_EQ(page["lang"], "es");
    EXPECT_EQ(page["dark"], true);
    // The page fills the window: no system title bar takes room.
    EXPECT_EQ(page["width"], 1440);
    EXPECT_EQ(page["height"], 900);
    for (const auto& src : page["scripts"])
        EXPECT_TRUE(src.get<std::string>().starts_with("app://localhost/assets/"));

    // The window as it is on the screen, taken from the X server.
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), rect["x"].get<int>(), rect["y"].get<int>(), 1440, 900);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(shot), 1440);
    EXPECT_EQ(gdk_pixbuf_get_height(shot), 900);
    // Something was drawn: a page of one colour would mean an empty view.
    std::set<std::uint32_t> colours;
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    for (int y = 0; y < 900; y += 7) {
        for (int x = 0; x < 1440; x += 7) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    EXPECT_GT(colours.size(), 8u);
    const char* folder = std::getenv("TSQ_E2E_SCREENSHOTS");
    const fs::path out = (folder ? fs::path(folder) : test_support::binary_dir() / "screenshots") /
                         "main-1440x900.png";
    fs::create_directories(out.parent_path());
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, out.c_str(), "png", &error, nullptr))
        << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_object_unref(shot);
    std::printf("screenshot: %s\n", out.c_str());
}

// This X server runs no compositor: any frame GTK drew around the page would
// be painted solid. Just outside the page there is only the dark screen.
TEST_F(ShellEndToEnd, NoFrameIsPaintedAroundThePage) {
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    Json rect = driver_->get("/window/rect");
    const int x = rect["x"].get<int>(), y = rect["y"].get<int>();
    const int width = rect["width"].get<int>(), height = rect["height"].get<int>();
    constexpr int kBand = 8;
    ASSERT_GE(x, kBand) << rect.dump();
    ASSERT_GE(y, kBand) << rect.dump();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x - kBand,
                                                 y - kBand, width + 2 * kBand, height + 2 * kBand);
    ASSERT_NE(shot, nullptr);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    int light = 0;
    std::string first;
    for (int py = 0; py < height + 2 * kBand; ++py) {
        for (int px = 0; px < width + 2 * kBand; ++px) {
            const bool outside =
                px < kBand || py < kBand || px >= width + kBand || py >= height + kBand;
            if (!outside) continue;
            const guchar* p = pixels + py * stride + px * channels;
            if (std::min({p[0], p[1], p[2]}) >= 128) {
                if (light++ == 0)
                    first = std::to_string(px - kBand) + "," + std::to_string(py - kBand);
            }
        }
    }
    g_object_unref(shot);
    EXPECT_EQ(light, 0) << "first light pixel at " << first << " from the page's corner";
}

// The interface font is served by the program itself, and the engine's own
// controls are drawn dark like the page.
TEST_F(ShellEndToEnd, FontAndControlsComeWithThePage) {
    Json page = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        document.fonts.load("12px 'Inter Variable'").then(
          (faces) => done({
            faces: faces.length,
            loaded: faces.every((f) => f.status === "loaded"),
            family: getComputedStyle(document.body).fontFamily,
            scheme: getComputedStyle(document.documentElement).colorScheme,
          }),
          (e) => done({ error: String(e) }));)JS");
    EXPECT_GE(page.value("faces", 0), 1) << page.dump();
    EXPECT_EQ(page.value("loaded", false), true) << page.dump();
    EXPECT_TRUE(page.value("family", "").starts_with("\"Inter Variable\"")) << page.dump();
    EXPECT_EQ(page.value("scheme", ""), "dark") << page.dump();
}

TEST_F(ShellEndToEnd, PageRunsInTheShell) {
    Json state = driver_->execute(R"JS(return {
        bridge: typeof window.__TESSAROND_BRIDGE__,
        frozen: Object.isFrozen(window.__TESSAROND_BRIDGE__),
        windowButtons: ["Minimizar", "Cerrar"].every((l) => document.querySelector(`button[aria-label="${l}"]`)),
      };)JS");
    EXPECT_EQ(state["bridge"], "object");
    EXPECT_EQ(state["frozen"], true);
    // The front end shows its window buttons only when in_shell is true.
    EXPECT_EQ(state["windowButtons"], true);
}

TEST_F(ShellEndToEnd, CommandsAnswerThroughTheBridge) {
    EXPECT_EQ(bridge_answer("get_startup_sql_file"), Json({{"ok", nullptr}}));
    Json libraries = bridge_answer("list_mysql_client_libraries");
    ASSERT_TRUE(libraries.contains("ok")) << libraries.dump();
    EXPECT_TRUE(libraries["ok"].is_array()) << libraries.dump();
    // A rejection from the dispatcher is the plain message.
    expect_rejection(bridge_answer("read_text_file", {{"path", 5}}),
                     "invalid args `path` for command `read_text_file`: invalid type: integer `5`, "
                     "expected a string");
}

TEST_F(ShellEndToEnd, EventsFromWorkerThreadsReachThePage) {
    // disconnect_db runs on the blocking pool and emits the change event there.
    Json heard = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const bridge = window.__TESSAROND_BRIDGE__;
        const off = bridge.listen("tessarond://connections-changed", (payload) => {
          off();
          done({ payload: payload === undefined ? "undefined" : payload });
        });
        bridge.invoke("disconnect_db", { connectionId: "no-such-connection" });)JS");
    EXPECT_EQ(heard, Json({{"payload", nullptr}}));
}

TEST_F(ShellEndToEnd, UnknownCommandsAreNotFound) {
    expect_rejection(bridge_answer("Execute_query"), "Command Execute_query not found");
    expect_rejection(bridge_answer("no_such_command", {{"a", 1}}),
                     "Command no_such_command not found");
}

TEST_F(ShellEndToEnd, PluginCommandsOutsideThePermissionTableAreRefused) {
    for (const char* name :
         {"plugin:window|set_title", "plugin:window|hide", "plugin:fs|read_file", "plugin:x"}) {
        expect_rejection(bridge_answer(name, {{"title", "x"}}),
                         std::string("Command ") + name + " not allowed by ACL");
    }
    // Allowed by the table, never used by the front end: refused by the plug-in, nothing done.
    expect_rejection(bridge_answer("plugin:window|maximize"),
                     "Command plugin:window|maximize not supported");
    expect_rejection(bridge_answer("plugin:updater|install"),
                     "Command plugin:updater|install not supported");
    EXPECT_EQ(bridge_answer("plugin:window|is_maximized"), Json({{"ok", false}}));
    expect_rejection(bridge_answer("plugin:shell|open", {{"path", "/etc/passwd"}}),
                     "not allowed to open `/etc/passwd`");
    expect_rejection(bridge_answer("plugin:updater|download_and_install"),
                     "there is no update to install; check for one first");
    // Plug-in arguments are checked like those of the program's own commands.
    expect_rejection(
        bridge_answer("plugin:dialog|message"),
        "invalid args `message` for command `plugin:dialog|message`: missing field `message`");
    expect_rejection(
        bridge_answer("plugin:dialog|open", {{"filters", "sql"}}),
        "invalid args `filters` for command `plugin:dialog|open`: invalid type: string \"sql\", "
        "expected a sequence");
}

TEST_F(ShellEndToEnd, PolicyBlocksInlineScriptsAndOutsideFetches) {
    Json inline_script = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__tsq_inline_ran = false;
        document.addEventListener("securitypolicyviolation",
          (e) => done({ ran: window.__tsq_inline_ran, directive: e.effectiveDirective, disposition: e.disposition }),
          { once: true });
        const s = document.createElement("script");
        s.textContent = "window.__tsq_inline_ran = true;";
        document.head.appendChild(s);)JS");
    EXPECT_EQ(inline_script["ran"], false) << inline_script.dump();
    EXPECT_EQ(inline_script["directive"], "script-src-elem") << inline_script.dump();
    EXPECT_EQ(inline_script["disposition"], "enforce");

    Json fetched = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        let directive = null;
        document.addEventListener("securitypolicyviolation", (e) => { directive = e.effectiveDirective; }, { once: true });
        fetch("https://outside.invalid/x").then(() => done({ fetched: true, directive }),
                                               () => done({ fetched: false, directive }));)JS");
    EXPECT_EQ(fetched["fetched"], false);
    EXPECT_EQ(fetched["directive"], "connect-src");
}

TEST_F(ShellEndToEnd, NavigationAwayFromOurOriginIsRefused) {
    // Addresses WebKit itself would open, on this machine only (port 9 on
    // loopback refuses), so that a failure here reaches no network.
    for (const char* address :
         {"app://elsewhere/index.html", "http://127.0.0.1:9/", "file:///etc/hostname"}) {
        Json opened = driver_->execute(
            "location.href = arguments[0]; return window.open(arguments[0]) === null;",
            Json::array({address}));
        EXPECT_EQ(opened, true) << address;
        // The decision is taken before the next message from the page is read.
        EXPECT_EQ(bridge_answer("get_startup_sql_file"), Json({{"ok", nullptr}})) << address;
        EXPECT_EQ(driver_->get("/url"), "app://localhost/index.html") << address;
    }
}

TEST_F(ShellEndToEnd, MalformedMessagesFromThePageChangeNothing) {
    driver_->execute(R"JS(
        const channel = window.webkit.messageHandlers.tessarond;
        for (const m of ["garbage", "{}", '{"id":1}', '{"id":-4,"cmd":"x"}', '{"id":2,"cmd":"x","args":[1]}', 42, null,
                         { id: 3, cmd: "get_startup_sql_file" }]) {
          channel.postMessage(m);
        }
        return true;)JS");
    EXPECT_EQ(bridge_answer("get_startup_sql_file"), Json({{"ok", nullptr}}));
}

TEST_F(ShellEndToEnd, WindowControlsAndTheResizeEvent) {
    // Maximise through the bridge and hear of it through the event; the
    // listener asks again on every event until the state has arrived.
    auto toggle_until = [](bool maximized) {
        return driver_->execute_async(R"JS(
            const [want, done] = arguments;
            const bridge = window.__TESSAROND_BRIDGE__;
            let events = 0;
            const off = bridge.listen("tessarond://window-resized", (payload) => {
              events++;
              bridge.invoke("plugin:window|is_maximized").then((m) => {
                if (m === want) { off(); done({ maximized: m, events, payload }); }
              });
            });
            bridge.invoke("plugin:window|toggle_maximize");)JS",
                                      Json::array({maximized}));
    };
    Json maximized = toggle_until(true);
    EXPECT_EQ(maximized["maximized"], true);
    EXPECT_GE(maximized["events"].get<int>(), 1);
    EXPECT_TRUE(maximized["payload"].contains("width")) << maximized.dump();
    Json restored = toggle_until(false);
    EXPECT_EQ(restored["maximized"], false);

    // The window cannot be made smaller than its minimum size.
    Json rect = driver_->post("/window/rect", {{"width", 800}, {"height", 500}});
    EXPECT_GE(rect["width"].get<int>(), 1100) << rect.dump();
    EXPECT_GE(rect["height"].get<int>(), 700) << rect.dump();
    driver_->post("/window/rect", {{"width", 1440}, {"height", 900}});
}

// A script of about `bytes` bytes whose answer (its JSON string) has every
// piece boundary inside a multi-byte character, so that the page must join
// the pieces before it decodes them. Quotes, backslashes, line breaks and a
// line separator need escaping in the answer.
std::string large_script(std::size_t bytes) {
    const std::string line =
        "INSERT INTO t VALUES ('ñandú 😀 €', 'a \"b\" \\ c', '\xe2\x80\xa8', "
        "'«»');\n";
    std::string text;
    while (text.size() < bytes) text += line;
    // Padding with dashes at the start moves the boundaries.
    for (std::size_t k = 0;; ++k) {
        const std::string padded = std::string(k, '-') + text;
        const std::string answer = Json(padded).dump();
        bool inside = true;
        for (std::size_t at = shell::answers::kPieceBytes; at < answer.size();
             at += shell::answers::kPieceBytes) {
            inside = inside && (static_cast<unsigned char>(answer[at]) & 0xC0) == 0x80;
        }
        if (inside) return padded;
    }
}

// The page's own invoke of read_text_file, three at once, their answers
// interleaved; whether each answer is `expected`, how many fetches the page
// made meanwhile (none), and whether a page timer kept running.
const std::string kThreeReads = R"JS(
    const [path, expected, done] = arguments;
    const bridge = window.__TESSAROND_BRIDGE__;
    const original = window.fetch;
    let fetched = 0;
    window.fetch = function (address, options) {
      fetched++;
      return original.call(this, address, options);
    };
    let ticks = 0;
    const timer = setInterval(() => ticks++, 5);
    const end = (value) => { clearInterval(timer); window.fetch = original; done(value); };
    Promise.all([1, 2, 3].map(() => bridge.invoke("read_text_file", { path }))).then(
      (values) => end({ equal: values.map((v) => v === expected), fetched, ticked: ticks > 0 }),
      (error) => end({ err: error, type: typeof error }));)JS";

const Json kThreeWhole = {
    {"equal", Json::array({true, true, true})}, {"fetched", 0}, {"ticked", true}};

TEST_F(ShellEndToEnd, LargeAnswersArePushedWholeAndSmallOnesStayInline) {
    const std::string big = large_script(7u << 20);
    const std::string small = "SELECT 'ñ';\n";
    ASSERT_GT(Json(big).dump().size(), 2 * shell::answers::kPieceBytes);
    const std::string big_path = *home_ / "big.sql";
    const std::string small_path = *home_ / "small.sql";
    for (const auto& [path, text] : {std::pair{big_path, big}, std::pair{small_path, small}}) {
        std::ofstream(path, std::ios::binary) << text;
    }

    Json answer = driver_->execute_async(kThreeReads, Json::array({big_path, big}));
    EXPECT_EQ(answer, kThreeWhole) << answer.dump().substr(0, 500);

    // Small answers still travel inside the script.
    Json inline_answer = driver_->execute_async(kThreeReads, Json::array({small_path, small}));
    EXPECT_EQ(inline_answer["equal"], Json::array({true, true, true})) << inline_answer.dump();
    EXPECT_EQ(inline_answer["fetched"], 0);
    expect_rejection(bridge_answer("read_text_file", {{"path", *home_ / "missing.sql"}}),
                     "Archivo no encontrado.");

    // An answer still on its way when a new page loads: the new page is
    // not disturbed by it, and its own answers arrive whole.
    driver_->execute(
        "window.__TESSAROND_BRIDGE__.invoke('read_text_file', { path: arguments[0] }); "
        "return true;",
        Json::array({big_path}));
    driver_->post("/refresh", Json::object());
    e2e::wait_for_root(*driver_);
    answer = driver_->execute_async(kThreeReads, Json::array({big_path, big}));
    EXPECT_EQ(answer["equal"], Json::array({true, true, true})) << answer.dump().substr(0, 500);
    EXPECT_EQ(bridge_answer("get_startup_sql_file"), Json({{"ok", nullptr}}));
}

// Without the web process's extension beside the program, large answers
// come in pieces, whole all the same.
TEST_F(ShellEndToEnd, LargeAnswersComeInPiecesWithoutTheWebProcessExtension) {
    const std::string big = large_script(7u << 20);
    const std::string big_path = *home_ / "big-pieces.sql";
    std::ofstream(big_path, std::ios::binary) << big;
    const std::filesystem::path folder = test_support::binary_dir() / "web-extensions";
    const std::filesystem::path aside = test_support::binary_dir() / "web-extensions.aside";
    ASSERT_TRUE(std::filesystem::exists(folder / "libtessarond-page.so"));
    std::filesystem::rename(folder, aside);
    restart_window();
    Json answer = driver_->execute_async(kThreeReads, Json::array({big_path, big}));
    std::filesystem::rename(aside, folder);
    EXPECT_EQ(answer, kThreeWhole) << answer.dump().substr(0, 500);
    restart_window();
}

}  // namespace

namespace {

// Last: it restarts the program in the same home.
TEST_F(ShellEndToEnd, LocalStorageSurvivesARestart) {
    const std::string value = R"({"queryTimeout":61})";
    driver_->execute("localStorage.setItem('tessarond_settings', arguments[0]); return true;",
                     Json::array({value}));
    restart_window();
    Json ready = driver_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        (function poll() {
          if (document.readyState === "complete") done(localStorage.getItem("tessarond_settings"));
          else setTimeout(poll, 25);
        })();)JS");
    EXPECT_EQ(ready, value);
}

}  // namespace
