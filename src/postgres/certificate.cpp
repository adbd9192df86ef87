// Why a server's certificate did not verify. libpq reports every failed
// verification as the same "certificate verify failed"; to tell the user
// whether the certificate is untrusted or expired, a second handshake that
// only looks is made with the same trusted roots, and OpenSSL's reason for
// the refusal is read from it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "postgres/internal.h"

namespace postgres {
namespace {

struct Socket {
    int fd = -1;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The look goes no further than libpq itself would wait for a server.
constexpr auto kLookTime = std::chrono::seconds(10);

bool is_address(const std::string& host) {
    std::array<unsigned char, sizeof(in6_addr)> buffer{};
    return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

// A blocking socket connected to the first address that answers, with
// reads and writes bounded by kLookTime.
bool connect_to(Socket& socket, const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
    const timeval limit{.tv_sec = std::chrono::seconds(kLookTime).count(), .tv_usec = 0};
    for (addrinfo* at = found; at; at = at->ai_next) {
        Socket candidate;
        candidate.fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (candidate.fd < 0) continue;
        ::setsockopt(candidate.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(candidate.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(candidate.fd, at->ai_addr, at->ai_addrlen) != 0) continue;
        socket.fd = candidate.fd;
        candidate.fd = -1;
        return true;
    }
    return false;
}

// PostgreSQL's request to speak TLS, answered by one byte: "S" for yes.
bool server_takes_tls(int fd) {
    constexpr std::array<unsigned char, 8> kSslRequest = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    if (::send(fd, kSslRequest.data(), kSslRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kSslRequest.size())) {
        return false;
    }
    char answer = 0;
    ssize_t got = 0;
    do {
        got = ::recv(fd, &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1 && answer == 'S';
}

// OpenSSL writes to the socket without MSG_NOSIGNAL: a server that closes
// the connection in the middle of the handshake would raise SIGPIPE, which
// ends the program. The signal is held back on this thread meanwhile, and
// one raised by the look is taken away again before it is let through.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!already_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

}  // namespace

std::optional<std::string> pg_certificate_problem(const std::string& host, const std::string& port,
                                                  const std::string& ca_file) {
    Socket socket;
    if (!connect_to(socket, host, port) || !server_takes_tls(socket.fd)) return std::nullopt;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return std::nullopt;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1)
        return std::nullopt;
    // The handshake goes on whatever the verification finds: only its
    // verdict is wanted, and nothing is sent over the session.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.fd) != 1) return std::nullopt;
    if (!is_address(host)) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SigpipeHeld held;
    if (SSL_connect(ssl.get()) != 1) return std::nullopt;
    const long verdict = SSL_get_verify_result(ssl.get());
    if (verdict == X509_V_OK) return std::nullopt;
    return X509_verify_cert_error_string(verdict);
}

}  // namespace postgres
