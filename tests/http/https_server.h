#pragma once
// A small HTTPS server on loopback for the HTTP module's tests: a throw-away
// CA and a server certificate made with OpenSSL when the test starts, one
// thread that answers one connection at a time through a handler, and a bare
// listening socket that never answers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

struct Certificates {
    std::string ca_file;  // the CA's certificate, to trust
    std::string cert_file;
    std::string key_file;
};

namespace detail {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

inline void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    require(added, "add extension");
}

// `issuer` null: self-signed.
inline Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                      EVP_PKEY* issuer_key, bool ca, const std::string& dns_name) {
    Cert cert(X509_new());
    require(cert != nullptr, "new certificate");
    X509* c = cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    require(X509_set_pubkey(c, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : c;
    require(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
    add_extension(c, signer, NID_subject_key_identifier, "hash");
    add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, signer, NID_ext_key_usage, "serverAuth");
        add_extension(c, signer, NID_subject_alt_name, ("DNS:" + dns_name).c_str());
    }
    require(X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

inline void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    BIO* out = BIO_new_file(path.c_str(), "w");
    require(out != nullptr, "open file");
    const bool ok = cert != nullptr ? PEM_write_bio_X509(out, cert) == 1
                                    : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0,
                                                               nullptr, nullptr) == 1;
    BIO_free(out);
    require(ok, "write file");
}

}  // namespace detail

// A CA and a server certificate for `dns_name` signed by it, in `folder`.
inline Certificates make_certificates(const std::filesystem::path& folder,
                                      const std::string& dns_name) {
    using namespace detail;
    Pkey ca_key(EVP_EC_gen("P-256"));
    Pkey server_key(EVP_EC_gen("P-256"));
    require(ca_key && server_key, "keys");
    Cert ca = make_cert(ca_key.get(), "Tessarond test CA", 1, nullptr, nullptr, true, "");
    Cert server =
        make_cert(server_key.get(), dns_name.c_str(), 2, ca.get(), ca_key.get(), false, dns_name);
    Certificates files{(folder / "ca.pem").string(), (folder / "server.pem").string(),
                       (folder / "server.key").string()};
    write_pem(files.ca_file, ca.get(), nullptr);
    write_pem(files.cert_file, server.get(), nullptr);
    write_pem(files.key_file, nullptr, server_key.get());
    return files;
}

// A socket on a free loopback port.
inline int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Listens and never accepts: the kernel completes the TCP handshake and then
// nothing is ever said. Also tells whether anyone connected at all.
class SilentListener {
public:
    SilentListener() : fd_(listen_on_loopback(port_)) {}
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Takes a waiting connection, if any.
    bool was_connected() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1) return false;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    std::uint16_t port_ = 0;
    int fd_;
};

struct Received {
    std::string method;
    std::string target;
    std::string head;  // the request line and headers as sent
    std::string body;
};

struct Reply {
    std::string bytes{};  // sent as is, then the connection is closed
    bool hold = false;    // send nothing; keep the connection until the client leaves
};

// An answer with Content-Length (unless `sized` is false: the body then ends
// with the connection).
inline Reply answer(int status, const std::vector<std::string>& headers, const std::string& body,
                    bool sized = true) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Test\r\nConnection: close\r\n";
    for (const auto& header : headers) bytes += header + "\r\n";
    if (sized) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return {bytes + "\r\n" + body};
}

class HttpsServer {
public:
    using Handler = std::function<Reply(const Received&)>;

    HttpsServer(const Certificates& certificates, Handler handler) : handler_(std::move(handler)) {
        // A client that gives up (a failed handshake, the body cap) closes its
        // end; OpenSSL's next write would then end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr ||
            SSL_CTX_use_certificate_file(ctx_, certificates.cert_file.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, certificates.key_file.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            SSL_CTX_free(ctx_);
            throw std::runtime_error("server TLS context");
        }
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            SSL_CTX_free(ctx_);
            throw std::runtime_error("pipe");
        }
        listen_fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpsServer() {
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        SSL_CTX_free(ctx_);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Requests read whole (after a TLS handshake that succeeded).
    int requests() const { return requests_.load(); }

private:
    // Waits for `fd` to be readable; false when the server is being stopped.
    bool wait_readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve() {
        while (wait_readable(listen_fd_)) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A client that stops half way must not hold the server for ever.
            timeval limit{10, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) converse(ssl, client);
            SSL_free(ssl);
            ::close(client);
            ERR_clear_error();
        }
    }

    void converse(SSL* ssl, int client) {
        Received received;
        std::string data;
        char buffer[16384];
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        received.head = data.substr(0, head_end + 2);
        std::size_t length = 0;
        for (std::size_t at = 0; at < received.head.size();) {
            const std::size_t end = received.head.find("\r\n", at);
            const std::string line = received.head.substr(at, end - at);
            if (at == 0) {
                const auto space = line.find(' ');
                received.method = line.substr(0, space);
                received.target = line.substr(space + 1, line.rfind(' ') - space - 1);
            } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
                length = std::stoul(line.substr(15));
            }
            at = end + 2;
        }
        received.body = data.substr(head_end + 4);
        while (received.body.size() < length) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            received.body.append(buffer, static_cast<std::size_t>(n));
        }
        requests_.fetch_add(1);
        const Reply reply = handler_(received);
        if (reply.hold) {
            // Until the client gives up and closes its end.
            while (wait_readable(client) && SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
            return;
        }
        for (std::size_t sent = 0; sent < reply.bytes.size();) {
            const int n = SSL_write(
                ssl, reply.bytes.data() + sent,
                static_cast<int>(std::min<std::size_t>(reply.bytes.size() - sent, 1 << 16)));
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        SSL_shutdown(ssl);
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int wake_[2] = {-1, -1};
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace http_test
