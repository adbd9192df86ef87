// Pools of libpq connections, one per server, account, password, database
// and SSL mode, and the way every connection is opened: every libpq setting
// explicit, verified TLS, nothing taken from the environment or the user's
// libpq files.
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/file.h"
#include "platform/runtime.h"
#include "postgres/internal.h"
#include "util/text.h"

extern char** environ;

namespace postgres {
namespace {

// ------------------------------------------------------------ environment

// libpq reads PG* variables for every setting that is not given or given
// empty, and some of them (PGHOSTADDR, PGOPTIONS, PGSERVICE, PGSSLMODE...)
// would change where and how the program connects. Settings are all passed
// explicitly, but an empty value cannot be passed, so the variables go
// before main starts any thread.
struct NeutraliseLibpqEnvironment {
    NeutraliseLibpqEnvironment() {
        std::vector<std::string> names;
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("PG")) continue;
            auto equals = text.find('=');
            names.emplace_back(text.substr(0, equals));
        }
        for (const auto& name : names) unsetenv(name.c_str());
    }
};
const NeutraliseLibpqEnvironment neutralise_libpq_environment;

// ---------------------------------------------------------------- TLS trust

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// A file that cannot exist (its parent is not a folder): no client
// certificate, key, revocation list or password file of the user's is read.
constexpr const char* kNoFile = "/dev/null/tessarond-none";

#ifdef TESSAROND_TEST_BUILD
std::mutex& test_ca_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::string& test_ca_file() {
    static auto* path = new std::string();
    return *path;
}
#endif

std::string trusted_ca_file() {
#ifdef TESSAROND_TEST_BUILD
    {
        std::lock_guard lock(test_ca_mutex());
        if (!test_ca_file().empty()) return test_ca_file();
    }
    if (const char* path = std::getenv("TESSAROND_TEST_PG_CA_FILE"); path && *path) return path;
#endif
    return kSystemCaBundle;
}

// ---------------------------------------------------------------- opening

struct ConnectTarget {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string ssl_mode;  // normalised
    std::string ca_file;
};

constexpr std::string_view kDeclinedTls = "server does not support SSL, but SSL was required";

std::string login_user(const std::string& user) {
    if (!user.empty()) return user;
    if (const char* name = std::getenv("USER"); name && *name) return name;
    if (auto account = platform::current_user()) return account->name;
    return user;
}

// Seconds that connecting and logging in may take: a server that accepts
// the connection and never speaks would hold it for ever.
constexpr const char* kConnectTimeoutSec = "10";

ConnPtr try_connect(const ConnectTarget& target, const char* libpq_sslmode) {
    const std::array<const char*, 19> keywords = {
        "host",
        "port",
        "user",
        "password",
        "dbname",
        "sslmode",
        "sslrootcert",
        "ssl_min_protocol_version",
        "sslsni",
        "sslcert",
        "sslkey",
        "sslcrl",
        "passfile",
        "gssencmode",
        "client_encoding",
        "connect_timeout",
        "channel_binding",
        "target_session_attrs",
        nullptr,
    };
    const std::array<const char*, 19> values = {
        target.host.c_str(),
        target.port.c_str(),
        target.user.c_str(),
        target.password.c_str(),
        target.database.c_str(),
        libpq_sslmode,
        target.ca_file.c_str(),
        "TLSv1.2",
        "1",
        kNoFile,
        kNoFile,
        kNoFile,
        kNoFile,
        "disable",
        "UTF8",
        kConnectTimeoutSec,
        "prefer",
        "any",
        nullptr,
    };
    ConnPtr conn(PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/0));
    // Notices (NOTICE, WARNING, a server's report of its own shut-down) are
    // not for standard error: libpq's default prints every one of them.
    if (conn)
        PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// What kind of failure libpq's text tells of, in the client's words.
std::string_view failure_kind(std::string_view message) {
    if (contains(message, "FATAL:") || contains(message, "ERROR:")) return "db error";
    if (contains(message, "SSL") || contains(message, "certificate"))
        return "error performing TLS handshake";
    if (contains(message, "fe_sendauth") || contains(message, "authentication method") ||
        contains(message, "SCRAM") || contains(message, "GSSAPI") || contains(message, "SSPI")) {
        return "authentication error";
    }
    return "error connecting to server";
}

constexpr std::string_view kNewObjectPrefix = "Error occurred while creating a new object: ";

util::Result<ConnPtr> open_connection(const ConnectTarget& target) {
    // A host beginning with "/" would be a socket folder (TLS ignored), a
    // comma would name several servers, and an empty one the local socket.
    if (target.host.empty() || target.host.front() == '/' || contains(target.host, ",")) {
        return util::fail(
            fmt::format("{}error connecting to server: invalid host", kNewObjectPrefix));
    }
    ScopedCLocale english;
    const bool encrypted = target.ssl_mode != "disable";
    ConnPtr conn = try_connect(target, encrypted ? "verify-full" : "disable");
    if (!conn)
        return util::fail(
            fmt::format("{}error connecting to server: out of memory", kNewObjectPrefix));
    if (PQstatus(conn.get()) != CONNECTION_OK && target.ssl_mode == "prefer" &&
        contains(PQerrorMessage(conn.get()), kDeclinedTls)) {
        // The server said it does not speak TLS: prefer goes on in clear.
        // Every other failure (a certificate that does not verify above
        // all) is final.
        conn = try_connect(target, "disable");
        if (!conn)
            return util::fail(
                fmt::format("{}error connecting to server: out of memory", kNewObjectPrefix));
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::string message = trimmed_message(PQerrorMessage(conn.get()));
        // libpq words every refused certificate alike; what is wrong with
        // it decides what the user can do.
        if (contains(message, "certificate verify failed")) {
            if (auto reason = pg_certificate_problem(target.host, target.port, target.ca_file))
                message += fmt::format(": {}", *reason);
        }
        return util::fail(
            fmt::format("{}{}: {}", kNewObjectPrefix, failure_kind(message), message));
    }
    return conn;
}

// True when an idle connection can still be used: reads whatever the server
// sent meanwhile (a notice, or the report that it ended the session).
bool still_usable(PGconn* conn) {
    if (PQstatus(conn) != CONNECTION_OK) return false;
    // A server that ended the session sent its report and then closed the
    // socket: read while there is something to read, so the close is seen
    // too (one read returns as soon as it got the report).
    for (int round = 0; round < 8; ++round) {
        pollfd ready{.fd = PQsocket(conn), .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 0) <= 0) break;
        if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK) return false;
        PQisBusy(conn);  // parses what arrived
    }
    return PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
}

// Puts a connection back into the state of a fresh one, as far as the
// application changed it. False when it cannot be, and must be closed.
bool clean(PgConnectionSlot& slot) {
    PGconn* conn = slot.conn.get();
    if (!conn || PQstatus(conn) != CONNECTION_OK) return false;
    ScopedCLocale english;
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE && !finish_pending_results(conn)) return false;
    auto run = [conn](const char* statement) {
        ResultPtr result(PQexec(conn, statement));
        return result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    };
    switch (PQtransactionStatus(conn)) {
        case PQTRANS_IDLE:
            break;
        case PQTRANS_INTRANS:
        case PQTRANS_INERROR:
            // A transaction the script left open must not reach the next
            // user of the connection.
            if (!run("ROLLBACK")) return false;
            break;
        default:
            return false;
    }
    if (slot.timeout_set) {
        if (!run("RESET statement_timeout")) return false;
        slot.timeout_set = false;
    }
    return PQtransactionStatus(conn) == PQTRANS_IDLE;
}

}  // namespace

// ------------------------------------------------------------------ pool

class PgPool {
public:
    PgPool(ConnectTarget target, std::size_t max) : target_(std::move(target)), max_(max) {}
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    // Idle connections close with the pool.
    ~PgPool() = default;

    util::Result<ConnPtr> take() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                ConnPtr conn = std::move(idle_.back());
                idle_.pop_back();
                if (still_usable(conn.get())) return conn;
                --open_;
                // Closed outside the lock: PQfinish writes to the socket.
                lock.unlock();
                conn.reset();
                lock.lock();
            }
            if (open_ < max_) break;
            freed_.wait(lock);
        }
        ++open_;
        lock.unlock();
        auto opened = open_connection(target_);
        if (!opened) {
            lock.lock();
            --open_;
            freed_.notify_one();
        }
        return opened;
    }

    void give_back(ConnPtr conn) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(conn));
        freed_.notify_one();
    }

    // A connection on loan was closed instead of given back.
    void forget_one() {
        std::lock_guard lock(mutex_);
        --open_;
        freed_.notify_one();
    }

private:
    const ConnectTarget target_;
    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<ConnPtr> idle_;
    std::size_t open_ = 0;  // idle, on loan and being opened
};

PgConnectionSlot::PgConnectionSlot(PgPoolRef owner, ConnPtr connection)
    : pool(std::move(owner)), conn(std::move(connection)) {}

PgConnectionSlot::~PgConnectionSlot() {
    if (!pool) return;
    if (conn && clean(*this)) {
        pool->give_back(std::move(conn));
    } else {
        conn.reset();
        pool->forget_one();
    }
}

PgClient::PgClient(std::unique_ptr<PgConnectionSlot> slot) : slot_(std::move(slot)) {}
PgClient::PgClient(PgClient&&) noexcept = default;
PgClient& PgClient::operator=(PgClient&&) noexcept = default;
PgClient::~PgClient() = default;

ScopedCLocale::ScopedCLocale() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    previous_ = uselocale(c_locale);
}
ScopedCLocale::~ScopedCLocale() { uselocale(previous_); }

std::string trimmed_message(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// ------------------------------------------------------------ key and mode

std::string pg_normalize_ssl_mode(std::optional<std::string_view> mode) {
    if (!mode) return "prefer";
    const std::string lower = util::to_lower_ascii(util::trim_unicode(*mode));
    // A mode that asks for a verified certificate never falls back to clear
    // text: "require" is verified TLS here.
    if (lower == "require" || lower == "verify-ca" || lower == "verify-full") return "require";
    if (lower == "disable") return "disable";
    return "prefer";
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace

// SipHash with c compression and d finalisation rounds (exposed to the tests
// through the published 2-4 vector).
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view data) {
    SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
               0x7465646279746573ULL ^ k1};
    const std::size_t full = data.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        std::uint64_t m = 0;
        for (int k = 7; k >= 0; --k)
            m = (m << 8) | static_cast<unsigned char>(data[i + static_cast<std::size_t>(k)]);
        s.v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
    for (std::size_t i = full; i < data.size(); ++i) {
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - full));
    }
    s.v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t pg_password_hash(std::string_view password) {
    std::string bytes(password);
    bytes.push_back(static_cast<char>(0xFF));
    return siphash(1, 3, 0, 0, bytes);
}

std::string pg_pool_key(const PgConfig& config, std::string_view database) {
    return fmt::format("{}:{}:{}:{:x}:{}:{}", config.host, config.port, config.user,
                       pg_password_hash(config.password), database,
                       pg_normalize_ssl_mode(config.ssl_mode));
}

std::size_t pg_pool_max_connections() {
    static const std::size_t max =
        2 * static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
    return max;
}

// ------------------------------------------------------------------ cache

namespace {

struct PoolCache {
    std::mutex mutex;
    std::unordered_map<std::string, PgPoolRef> pools;
};

// Never destroyed: detached work may still hold pools while the process exits.
PoolCache& pool_cache() {
    static auto* cache = new PoolCache();
    return *cache;
}

}  // namespace

util::Result<PgPoolRef> pg_pool_get_or_create(const PgConfig& config, std::string_view database) {
    const std::string mode = pg_normalize_ssl_mode(config.ssl_mode);
    const std::string key = pg_pool_key(config, database);
    auto& cache = pool_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.pools.find(key); it != cache.pools.end()) return it->second;
    }
    ConnectTarget target{
        .host = config.host,
        .port = std::to_string(config.port),
        .user = login_user(config.user),
        .password = config.password,
        .database = std::string(database),
        .ssl_mode = mode,
        .ca_file = mode == "disable" ? std::string(kSystemCaBundle) : trusted_ca_file(),
    };
    if (mode != "disable") {
        // The trusted roots are read by every encrypted connection; a pool
        // that could never verify a server is refused at once.
        auto readable = platform::File::open_for_reading(target.ca_file);
        if (!readable) {
            return util::fail(
                fmt::format("TLS PostgreSQL: cannot read the trusted certificates {}: {}",
                            target.ca_file, readable.error().text()));
        }
    }
    if (database.empty()) return util::fail("Pool PostgreSQL: database name missing");
    auto pool = std::make_shared<PgPool>(std::move(target), pg_pool_max_connections());
    // Callers that missed the cache at the same moment must all end up with
    // one pool, or together they would hold more connections than one pool
    // allows. A pool opens nothing until it is used, so the loser is simply
    // dropped.
    std::lock_guard lock(cache.mutex);
    return cache.pools.try_emplace(key, std::move(pool)).first->second;
}

void pg_pool_evict(const PgConfig& config) {
    const std::string prefix = fmt::format("{}:{}:{}:", config.host, config.port, config.user);
    std::vector<PgPoolRef> dropped;
    auto& cache = pool_cache();
    {
        std::lock_guard lock(cache.mutex);
        for (auto it = cache.pools.begin(); it != cache.pools.end();) {
            if (it->first.starts_with(prefix)) {
                dropped.push_back(std::move(it->second));
                it = cache.pools.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (dropped.empty()) return;
    // The caller may hold the registry's lock: the last release of a pool
    // closes its idle connections (network), which happens elsewhere.
    platform::spawn_blocking([dropped = std::move(dropped)]() mutable { dropped.clear(); });
}

util::Result<PgClient> pg_pool_take(const PgPoolRef& pool) {
    TRY_ASSIGN(ConnPtr conn, pool->take());
    return PgClient(std::make_unique<PgConnectionSlot>(pool, std::move(conn)));
}

util::Result<PgClient> pg_connect(const PgConfig& config, std::string_view database) {
    TRY_ASSIGN(PgPoolRef pool, pg_pool_get_or_create(config, database));
    return pg_pool_take(pool);
}

#ifdef TESSAROND_TEST_BUILD
namespace testing {
void set_ca_file(std::string path) {
    std::lock_guard lock(test_ca_mutex());
    test_ca_file() = std::move(path);
}
}  // namespace testing
#endif

}  // namespace postgres
