// A server whose certificate has expired, played by a TLS listener of the
// test that answers PostgreSQL's request for TLS: the refusal names the
// expiry, in both modes that encrypt, and the user reads it in Spanish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "postgres/internal.h"
#include "support/invoke_process.h"
#include "support/loopback.h"

namespace {

using ::testing::HasSubstr;

// A CA of the test and a certificate for 127.0.0.1 from it that expired a day ago.
void make_expired_certificate(const test_support::TempDir& dir) {
    const std::string d = dir.path();
    const std::string script =
        "cd '" + d +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout ca.key -out ca.crt "
        "-subj '/CN=Tessarond expired test CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign' "
        "&& openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' "
        "&& printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > server.ext "
        "&& openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days -1 "
        "-extfile server.ext -out server.crt";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << script;
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// Says "S" to every request for TLS and offers its certificate; nothing more.
class TlsOnlyServer {
public:
    TlsOnlyServer(const std::string& cert, const std::string& key)
        : ctx_(SSL_CTX_new(TLS_server_method())) {
        // The client hangs up as soon as it has seen the certificate; the
        // server's late writes must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        SSL_CTX_use_certificate_file(ctx_.get(), cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsOnlyServer() {
        stop_ = true;
        thread_.join();
    }
    TlsOnlyServer(const TlsOnlyServer&) = delete;
    TlsOnlyServer& operator=(const TlsOnlyServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{.fd = listener_.fd(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::array<char, 8> request{};
            if (::recv(fd, request.data(), request.size(), MSG_WAITALL) == 8 &&
                ::send(fd, "S", 1, MSG_NOSIGNAL) == 1) {
                SSL* ssl = SSL_new(ctx_.get());
                SSL_set_fd(ssl, fd);
                SSL_accept(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        }
    }

    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    test_support::LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(PgCertificate, AnExpiredCertificateIsToldAsExpired) {
    test_support::TempDir dir;
    make_expired_certificate(dir);
    TlsOnlyServer server(dir / "server.crt", dir / "server.key");
    postgres::testing::set_ca_file(dir / "ca.crt");
    for (const char* mode : {"prefer", "require"}) {
        SCOPED_TRACE(mode);
        const postgres::PgConfig config{.host = "127.0.0.1",
                                        .user = "u",
                                        .password = "p",
                                        .ssl_mode = mode,
                                        .port = server.port()};
        auto client = postgres::pg_connect(config, "postgres");
        ASSERT_FALSE(client);
        const std::string text = client.error().message();
        EXPECT_THAT(text, ::testing::StartsWith(
                              "Error occurred while creating a new object: error performing TLS "
                              "handshake: "));
        EXPECT_THAT(text, HasSubstr("certificate verify failed: certificate has expired"));
        EXPECT_EQ(postgres::pg_error_message(text),
                  "El certificado del servidor ha caducado.\nDetalle: " + text);
        postgres::pg_pool_evict(config);
    }
    postgres::testing::set_ca_file("");
}

}  // namespace
