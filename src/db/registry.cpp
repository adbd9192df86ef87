#include "db/registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "util/check.h"

namespace db {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, RegistryEntry> entries;
};

// Created on first use and never destroyed: work that is still running when
// the process exits may still look entries up or release them.
Registry& registry() {
    union Holder {
        Registry value;
        Holder() : value() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.value;
}

// Runs `read` on the entry of `id` under the lock; `missing` when none.
template <typename Read, typename Missing>
auto with_entry(std::string_view id, Read read, Missing missing) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(std::string(id));
    return it == reg.entries.end() ? missing() : read(it->second);
}

RegistryEntry entry_of(Engine engine, ActiveConnection handle) {
    RegistryEntry entry;
    entry.engine = engine;
    entry.settings.engine = engine;
    entry.handle = std::move(handle);
    return entry;
}

}  // namespace

const MysqlRef& RegistryEntry::mysql() const {
    CHECK(engine == Engine::MySql);
    return std::get<MysqlRef>(handle);
}

const postgres::PgConfig& RegistryEntry::postgres() const {
    CHECK(engine == Engine::Postgres);
    return std::get<postgres::PgConfig>(handle);
}

const sqlite::SqliteHandle& RegistryEntry::sqlite() const {
    CHECK(engine == Engine::Sqlite);
    return std::get<sqlite::SqliteHandle>(handle);
}

util::Result<RegistryEntry> get_connection(std::string_view id) {
    return with_entry(
        id, [](const RegistryEntry& entry) -> util::Result<RegistryEntry> { return entry; },
        []() -> util::Result<RegistryEntry> { return util::fail("Conexión no encontrada"); });
}

void register_connection(std::string_view id, RegistryEntry entry) {
    entry.settings.engine = entry.engine;
    entry.settings.password.clear();
    auto& reg = registry();
    std::optional<RegistryEntry> replaced;
    {
        std::lock_guard lock(reg.mutex);
        auto [it, inserted] = reg.entries.try_emplace(std::string(id), std::move(entry));
        if (!inserted) {
            // A replaced PostgreSQL entry evicts nothing: its pools stay
            // until a removal of the same server and user.
            replaced.emplace(std::move(it->second));
            it->second = std::move(entry);
        }
    }
    // The replaced entry dies here, outside the lock: its last release may
    // close a SQLite file.
}

void remove_connection(std::string_view id) {
    auto& reg = registry();
    std::optional<RegistryEntry> removed;
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.entries.find(std::string(id));
        if (it == reg.entries.end()) return;
        removed.emplace(std::move(it->second));
        reg.entries.erase(it);
        // Lock order: the registry first, then the pools.
        if (removed->engine == Engine::Postgres) postgres::pg_pool_evict(removed->postgres());
    }
    // The removed entry is released outside the lock (a SQLite connection
    // may close here).
}

void register_sqlite_connection(std::string_view id, sqlite::SqliteHandle handle) {
    register_connection(id, entry_of(Engine::Sqlite, std::move(handle)));
}

void register_postgres_connection(std::string_view id, postgres::PgConfig config) {
    register_connection(id, entry_of(Engine::Postgres, std::move(config)));
}

void register_mysql_connection(std::string_view id, MysqlRef target) {
    register_connection(id, entry_of(Engine::MySql, std::move(target)));
}

bool is_postgres_connection(std::string_view id) {
    return with_entry(
        id, [](const RegistryEntry& entry) { return entry.engine == Engine::Postgres; },
        [] { return false; });
}

bool is_sqlite_connection(std::string_view id) {
    return with_entry(
        id, [](const RegistryEntry& entry) { return entry.engine == Engine::Sqlite; },
        [] { return false; });
}

bool has_connection(std::string_view id) {
    return with_entry(
        id, [](const RegistryEntry&) { return true; }, [] { return false; });
}

util::Result<Engine> connection_engine(std::string_view id) {
    TRY_ASSIGN(RegistryEntry entry, get_connection(id));
    return entry.engine;
}

std::optional<MysqlRef> get_mysql_handle(std::string_view id) {
    return with_entry(
        id,
        [](const RegistryEntry& entry) -> std::optional<MysqlRef> {
            if (entry.engine != Engine::MySql) return std::nullopt;
            return entry.mysql();
        },
        []() -> std::optional<MysqlRef> { return std::nullopt; });
}

std::vector<std::string> list_connection_ids() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> ids;
    ids.reserve(reg.entries.size());
    for (const auto& [id, entry] : reg.entries) ids.push_back(id);
    return ids;
}

}  // namespace db
