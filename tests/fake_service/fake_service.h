#pragma once
// One fake backup service per test: scripts/test-servers/fake-service starts
// it on a free loopback port with a CA of its own, and stops it by its
// process id when the test ends. The test process reaches it through the
// HTTP module's test seams (set here), a tessarond-invoke child through the
// environment that env() gives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http.h"
#include "support/build_dirs.h"
#include "support/invoke_process.h"

namespace fake_service {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kDomain = TESSAROND_SERVICE_DOMAIN;
// The name the fake's redirects point at.
inline constexpr std::string_view kOtherName = "elsewhere.test";

// One request as the fake received it.
struct Logged {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, raw values
    std::string body;
    double at = 0;  // the fake's clock when it arrived, in seconds

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (lower(key) == lower(name)) return value;
        }
        return std::nullopt;
    }
    std::vector<std::string> header_names() const {
        std::vector<std::string> names;
        for (const auto& entry : headers) names.push_back(entry.first);
        return names;
    }

private:
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
};

class FakeService {
public:
    FakeService() {
        run("start");
        std::ifstream in(dir() + "/port");
        unsigned port = 0;
        in >> port;
        if (port == 0) throw std::runtime_error("the fake service gave no port");
        port_ = static_cast<std::uint16_t>(port);
        base_url_ = "https://api." + std::string(kDomain) + ":" + std::to_string(port_);
        use_in_this_process();
    }

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    ~FakeService() {
        http::testing::reset();
        run("stop");
    }

    std::uint16_t port() const { return port_; }
    const std::string& base_url() const { return base_url_; }
    std::string ca_file() const { return dir() + "/ca.pem"; }

    // Points this process's HTTP module at the fake: its CA trusted, the
    // service's names and the other name routed to its port, the base
    // address in TESSAROND_API_URL.
    void use_in_this_process() const {
        http::testing::reset();
        http::testing::trust_ca_file(ca_file());
        for (const std::string& host : routed_names())
            http::testing::route_to_loopback(host, port_);
        ::setenv("TESSAROND_API_URL", base_url_.c_str(), 1);
    }

    // The environment of a tessarond-invoke child that uses the fake.
    std::map<std::string, std::string> env() const {
        std::string routes;
        for (const std::string& host : routed_names()) {
            if (!routes.empty()) routes += ",";
            routes += host + ":" + std::to_string(port_);
        }
        return {{"TESSAROND_API_URL", base_url_},
                {"TESSAROND_TEST_CA_FILE", ca_file()},
                {"TESSAROND_TEST_LOOPBACK", routes}};
    }

    // ------------------------------------------------------------ control

    Json control(http::Method method, const std::string& path,
                 const Json& body = Json::object()) const {
        auto client = http::Client::create();
        if (!client) throw std::runtime_error(client.error().message());
        http::Request request;
        request.method = method;
        request.url = base_url_ + path;
        request.headers = {{"Content-Type", "application/json"}};
        if (method != http::Method::get) request.body = body.dump();
        request.max_body_bytes = std::size_t{64} << 20;
        auto response = client->fetch(request);
        if (!response) throw std::runtime_error(response.error().message());
        return Json::parse(response->body);
    }

    void reset() const { control(http::Method::post, "/__test/reset"); }
    void seed(const Json& what) const { control(http::Method::post, "/__test/seed", what); }
    // {route: "METHOD /path", ...}: see tests/fake_service/fake_service.py.
    void fault(const Json& what) const { control(http::Method::post, "/__test/fault", what); }
    void approve(const std::string& verification_id) const {
        control(http::Method::post, "/__test/approve", {{"verification_id", verification_id}});
    }
    void revoke(const std::string& token) const {
        control(http::Method::post, "/__test/revoke", {{"token", token}});
    }

    std::vector<std::string> mailbox(const std::string& email) const {
        return control(http::Method::get, "/__test/mailbox?email=" + email)["codes"]
            .get<std::vector<std::string>>();
    }
    std::vector<std::string> tokens() const {
        return control(http::Method::get, "/__test/tokens")["tokens"]
            .get<std::vector<std::string>>();
    }
    // {databases, reports, emergencies, downloads: [{backup, bytes, sha256}]}.
    Json state() const { return control(http::Method::get, "/__test/state"); }
    Json heartbeats() const {
        return control(http::Method::get, "/__test/heartbeats")["heartbeats"];
    }

    std::vector<Logged> log() const {
        std::vector<Logged> requests;
        const Json answer = control(http::Method::get, "/__test/log");
        for (const Json& entry : answer["requests"]) {
            Logged logged;
            logged.method = entry["method"];
            logged.target = entry["target"];
            for (const Json& header : entry["headers"]) {
                logged.headers.emplace_back(header[0].get<std::string>(),
                                            header[1].get<std::string>());
            }
            logged.body = entry["body"];
            logged.at = entry.value("at", 0.0);
            requests.push_back(std::move(logged));
        }
        return requests;
    }

    // The logged requests of one path (the target without its query).
    std::vector<Logged> log_of(std::string_view path) const {
        std::vector<Logged> matching;
        for (Logged& logged : log()) {
            if (std::string_view(logged.target).substr(0, logged.target.find('?')) == path) {
                matching.push_back(std::move(logged));
            }
        }
        return matching;
    }

    // Waits until the fake has logged `count` requests of `path` (a test
    // that holds a request open waits for it to arrive); false after a
    // minute without them.
    bool wait_for(std::string_view path, std::size_t count = 1) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < give_up) {
            if (log_of(path).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until the fake has checked `count` heartbeats (a minute at most).
    Json wait_for_heartbeats(std::size_t count) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < give_up) {
            Json seen = heartbeats();
            if (seen.size() >= count) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return heartbeats();
    }

private:
    std::vector<std::string> routed_names() const {
        return {std::string(kDomain), "*." + std::string(kDomain), std::string(kOtherName)};
    }

    void run(const char* action) const {
        const std::string command = "TSQ_SERVICE_DOMAIN='" + std::string(kDomain) + "' '" +
                                    test_support::source_dir().string() +
                                    "/scripts/test-servers/fake-service' " + action + " '" + dir() +
                                    "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error(std::string("fake-service ") + action + " failed");
        }
    }

    std::string dir() const { return temp_ / "fake"; }

    test_support::TempDir temp_;
    std::uint16_t port_ = 0;
    std::string base_url_;
};

// A fake user of the service.
inline Json user(const std::string& id, const std::string& email, const std::string& password,
                 const std::string& name) {
    return {{"id", id}, {"email", email}, {"password", password}, {"name", name}};
}

}  // namespace fake_service
