/*
 * Runs a WebKitWebDriver child process and talks to it with JSON over HTTP through libcurl.
 * Construction spawns the child and returns once it reports itself ready; start_session must come
 * next, because the calls that drive the page build their URL from the session id it stores. Page
 * calls pass through one blocking request function, which turns transport failures, unreadable
 * answers and WebDriver errors into std::runtime_error. Destruction ends a session that is still
 * open, then stops the child and waits for it.
 */
#pragma once
// A small W3C WebDriver client for the end-to-end tests: starts
// WebKitWebDriver on a free loopback port, opens a session on the real
// program and runs scripts in its page.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace e2e {

using Json = nlohmann::json;

class WebDriver {
public:
    // Starts the driver; its log goes to `log_path`.
    explicit WebDriver(const std::string& log_path) {
        port_ = free_port();
        const std::string port_arg = "--port=" + std::to_string(port_);
        // posix_spawnp reads this array up to the nullptr, and port_arg has to stay alive until
        // that call because only its pointer is stored here.
        const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), "--host=local", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added, so stdout already points at the log when
        // stderr is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = posix_spawnp(&pid_, "WebKitWebDriver", &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawnp returns the error number itself instead of setting errno.
        if (rc != 0)
            throw std::runtime_error("cannot start WebKitWebDriver (package webkit2gtk-driver)");
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        // Waiting for the driver to listen: a guard against a hang, not a measure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            try {
                // A refused connection makes request throw, while a driver that answers but isn't
                // ready gives false; both lead to another try until the deadline.
                if (request("GET", "/status")["value"].value("ready", false)) break;
            } catch (const std::exception&) {
                // not listening yet
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("WebKitWebDriver did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~WebDriver() {
        // An empty id means no session was opened or end_session has already run.
        if (!session_.empty()) {
            try {
                end_session();
            } catch (const std::exception&) {
                // the driver is stopped below in any case
            }
        }
        // The guard matters because kill with a pid of -1 signals every process the user is
        // allowed to signal. Waiting afterwards reaps the child, so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // A copy would hold the same pid and session id, and both destructors would try to end them.
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts the program with `args` after its name (it inherits this
    // process's environment through the driver) and attaches to its window.
    void start_session(const std::string& binary, Json args = Json::array()) {
        Json caps = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", std::move(args)}}}}}}}};
        Json answer = request("POST", "/session", caps);
        // get throws if the id isn't a string, which leaves session_ as it was.
        session_ = answer["value"]["sessionId"].get<std::string>();
    }

    // Ends the session: the driver asks the view to close, which closes the
    // window and ends the program.
    void end_session() {
        // The id is cleared before the request, so if DELETE throws, the destructor doesn't try to
        // end the same session again.
        const std::string id = session_;
        session_.clear();
        request("DELETE", "/session/" + id);
    }

    // The path is relative to the session: "/url" with session id "abc" becomes
    // "/session/abc/url". Only the answer's "value" member is returned.
    Json get(const std::string& path) { return request("GET", session_path(path))["value"]; }
    Json post(const std::string& path, const Json& body) {
        return request("POST", session_path(path), body)["value"];
    }

    // The script is a function body: it reads args through `arguments` and must use `return` to
    // hand back a result.
    Json execute(const std::string& script, Json args = Json::array()) {
        return post("/execute/sync", {{"script", script}, {"args", std::move(args)}});
    }
    // The last argument of the script is the callback that ends it.
    Json execute_async(const std::string& script, Json args = Json::array()) {
        return post("/execute/async", {{"script", script}, {"args", std::move(args)}});
    }

private:
    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the kernel to pick an unused port, which getsockname then reports.
        address.sin_port = 0;
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no free port");
        }
        // The port is stored in network byte order; without ntohs, 4444 (0x115C) would read as
        // 23569 (0x5C11) on a little-endian machine.
        const int port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    std::string session_path(const std::string& path) const {
        return "/session/" + session_ + path;
    }

    // libcurl may deliver one answer in several pieces, so each is appended. Returning any other
    // count than the one received makes the transfer fail.
    static size_t collect(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    Json request(const char* method, const std::string& path,
                 std::optional<Json> body = std::nullopt) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
        std::string answer;
        std::string payload = body ? body->dump() : std::string();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        const std::string url = base_ + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Keeps proxy settings in the environment from diverting these loopback requests.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (body) {
            // libcurl keeps this pointer without copying the data, so payload must outlive
            // curl_easy_perform.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // A guard against a driver that never answers.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        const CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK)
            throw std::runtime_error(std::string(method) + " " + path + ": " +
                                     curl_easy_strerror(code));
        // With exceptions turned off, bad input yields a discarded value, so the error thrown
        // below can include the raw answer.
        Json json = Json::parse(answer, nullptr, false);
        if (json.is_discarded())
            throw std::runtime_error(std::string(method) + " " + path + ": not JSON: " + answer);
        // Failure is judged by the body, not the HTTP status. The is_object test lets through
        // null, as in {"value": null}, and plain values.
        if (json.contains("value") && json["value"].is_object() &&
            json["value"].contains("error")) {
            throw std::runtime_error(std::string(method) + " " + path + ": " +
                                     json["value"].dump());
        }
        return json;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
    std::string session_;
};

}  // namespace e2e
