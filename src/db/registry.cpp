#include "db/registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "util/text.h"

namespace db {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, ActiveConnection> entries;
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

void insert(std::string_view id, ActiveConnection entry) {
    auto& reg = registry();
    std::optional<ActiveConnection> replaced;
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

}  // namespace

util::Result<ActiveConnection> get_connection(std::string_view id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(std::string(id));
    if (it == reg.entries.end()) return util::fail("Conexión no encontrada");
    return it->second;
}

void remove_connection(std::string_view id) {
    auto& reg = registry();
    std::optional<ActiveConnection> removed;
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.entries.find(std::string(id));
        if (it == reg.entries.end()) return;
        removed.emplace(std::move(it->second));
        reg.entries.erase(it);
        // Lock order: the registry first, then the pools.
        if (auto* config = std::get_if<postgres::PgConfig>(&*removed))
            postgres::pg_pool_evict(*config);
    }
    // The removed entry is released outside the lock (a SQLite connection
    // may close here).
}

void register_sqlite_connection(std::string_view id, sqlite::SqliteHandle handle) {
    insert(id, ActiveConnection(std::in_place_index<2>, std::move(handle)));
}

void register_postgres_connection(std::string_view id, postgres::PgConfig config) {
    insert(id, ActiveConnection(std::in_place_index<1>, std::move(config)));
}

void register_mysql_connection(std::string_view id, MysqlRef target) {
    insert(id, ActiveConnection(std::in_place_index<0>, std::move(target)));
}

namespace {
template <std::size_t Index>
bool holds_kind(std::string_view id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(std::string(id));
    return it != reg.entries.end() && it->second.index() == Index;
}
}  // namespace

bool is_postgres_connection(std::string_view id) { return holds_kind<1>(id); }
bool is_sqlite_connection(std::string_view id) { return holds_kind<2>(id); }

bool has_connection(std::string_view id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.entries.contains(std::string(id));
}

std::optional<MysqlRef> get_mysql_handle(std::string_view id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(std::string(id));
    if (it == reg.entries.end()) return std::nullopt;
    if (auto* target = std::get_if<MysqlRef>(&it->second)) return *target;
    return std::nullopt;
}

std::vector<std::string> list_connection_ids() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> ids;
    ids.reserve(reg.entries.size());
    for (const auto& [id, entry] : reg.entries) ids.push_back(id);
    return ids;
}

std::string normalize_db_type(std::string_view db_type) {
    // Full lower-casing, no trimming: " pg" is MySQL.
    const std::string lower = util::to_lower_unicode(db_type);
    if (lower == "pg" || lower == "postgres" || lower == "postgresql") return "postgresql";
    if (lower == "sqlite" || lower == "sqlite3") return "sqlite";
    return "mysql";
}

}  // namespace db
