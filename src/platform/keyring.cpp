/*
 * Fetches and stores one secret item in the desktop keyring through libsecret, with no step
 * allowed to prompt or to wait for long. connect() checks the environment, starts a watchdog
 * thread, then opens a service of a subclass whose prompt methods fail at once. read() and store()
 * make blocking calls on that service with the same cancellable, so when time runs out the call in
 * progress ends with an error. The process-wide gave_up flag carries that outcome to later
 * connect() calls, which then return nothing straight away.
 */
#include "platform/keyring.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform::keyring {
namespace {

// A keyring answers in milliseconds; one that needs longer for a whole
// conversation is not waited for.
constexpr auto kAnswerWithin = std::chrono::seconds(5);
constexpr const char* kLabel = "Tessarond SQL master key";

// Set once a keyring failed to answer in time: this process then keeps to
// its file instead of paying the wait again on every secret.
std::atomic<bool> gave_up{false};

// The schema name and the attribute name take part in finding the item again, so changing either
// leaves keys stored earlier unfound. Value initialisation zeroes the rest of the attribute array,
// and the null name after the first entry ends the list.
const SecretSchema& master_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.tessarond.sql.MasterKey";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

// A session bus is known from the environment. Without one, GIO would try
// to start a bus of its own (X11 autolaunch), which is not for us to do.
bool session_bus_known() {
    // A non-empty address decides alone: "disabled:" means no bus, and the runtime folder is not
    // consulted then.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0') {
        return std::string_view(address) != "disabled:";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

// A service whose prompts are refused: a prompt is a password dialog that
// would wait for a person, and a command must not wait for one.
void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    g_task_report_new_error(self, callback, user_data,
                            reinterpret_cast<gpointer>(&refuse_prompt_async), G_IO_ERROR,
                            G_IO_ERROR_PERMISSION_DENIED, "the keyring asks for a prompt");
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                        "the keyring asks for a prompt");
    return nullptr;
}

void no_prompt_class_init(gpointer klass, gpointer) {
    auto* service_class = static_cast<SecretServiceClass*>(klass);
    service_class->prompt_sync = refuse_prompt_sync;
    service_class->prompt_async = refuse_prompt_async;
    service_class->prompt_finish = refuse_prompt_finish;
}

// Registered once per process, as GObject refuses a second type of the same name. The subclass
// adds no fields, so the parent's sizes serve.
GType no_prompt_service_type() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "TsqNoPromptSecretService", sizeof(SecretServiceClass),
        no_prompt_class_init, sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// Cancels the conversation when it outlives kAnswerWithin.
class Deadline {
public:
    explicit Deadline(GCancellable* cancellable)
        : cancellable_(cancellable), thread_([this] { watch(); }) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // finished_ is set under the mutex so that the watcher cannot miss it between testing and
    // sleeping. The join keeps the thread from outliving the members it uses.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        // False only when the time ran out with finished_ still unset. The flag is raised before
        // cancelling, so whoever sees the cancelled call fail already finds it set.
        if (!wake_.wait_for(lock, kAnswerWithin, [this] { return finished_; })) {
            gave_up.store(true);
            g_cancellable_cancel(cancellable_);
        }
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    // Declared last: the thread starts during construction and needs the mutex, the condition and
    // finished_ initialised.
    std::thread thread_;
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

std::unique_ptr<GHashTable, TableUnref> master_key_attributes() {
    std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("application"),
                        const_cast<char*>("tessarond-sql"));
    return table;
}

// A failed call's error is not shown to anyone: the caller falls back to the
// file whatever the reason.
struct ErrorSink {
    GError* error = nullptr;
    ErrorSink() = default;
    ErrorSink(const ErrorSink&) = delete;
    ErrorSink& operator=(const ErrorSink&) = delete;
    ~ErrorSink() { g_clear_error(&error); }
    bool failed() const { return error != nullptr; }
};

}  // namespace

// Member order matters: the service is released first, then the deadline joins its thread, and the
// cancellable goes last because that thread may still cancel it. The time runs from construction
// to destruction, the caller's work between calls included.
struct Keyring::State {
    std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
    Deadline deadline{cancellable.get()};
    std::unique_ptr<SecretService, ObjectUnref> service;
};

Keyring::Keyring(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving passes on only the pointer; State stays at its address, which the running thread depends
// on. A moved-from Keyring holds no state, so read() and store() must not be called on it.
Keyring::Keyring(Keyring&&) noexcept = default;
Keyring& Keyring::operator=(Keyring&&) noexcept = default;
Keyring::~Keyring() = default;

std::optional<Keyring> Keyring::connect() {
    if (gave_up.load() || !session_bus_known()) return std::nullopt;
    auto state = std::make_unique<State>();
    ErrorSink sink;
    state->service.reset(secret_service_open_sync(no_prompt_service_type(), nullptr,
                                                  SECRET_SERVICE_OPEN_SESSION,
                                                  state->cancellable.get(), &sink.error));
    if (!state->service) return std::nullopt;
    return Keyring(std::move(state));
}

util::Result<Read> Keyring::read(std::span<std::uint8_t> key) {
    auto attributes = master_key_attributes();
    ErrorSink sink;
    // No unlocking here: unlocking is a prompt. A locked item is unreadable.
    std::unique_ptr<GList, ItemsFree> items(secret_service_search_sync(
        state_->service.get(), &master_key_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        state_->cancellable.get(), &sink.error));
    if (sink.failed()) return Read::unavailable;
    bool locked = false;
    // The first item with a readable secret decides, even after locked ones: for a 32-byte span, a
    // 32-byte item gives found and a 31-byte one an error. Locked items alone give unavailable,
    // not none, because the caller in protect.cpp takes none as leave to store a key.
    for (GList* at = items.get(); at != nullptr; at = at->next) {
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_item_get_secret(SECRET_ITEM(at->data)));
        if (!value) {
            locked = true;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (length != key.size()) {
            return util::fail(fmt::format("master key in the keyring: expected {} bytes, found {}",
                                          key.size(), length));
        }
        std::memcpy(key.data(), bytes, length);
        return Read::found;
    }
    return locked ? Read::unavailable : Read::none;
}

bool Keyring::store(std::span<const std::uint8_t> key) {
    auto attributes = master_key_attributes();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                         static_cast<gssize>(key.size()), "application/octet-stream"));
    ErrorSink sink;
    // libsecret updates an item that already has these attributes, so the caller must learn from
    // read() that none is there before storing.
    return secret_service_store_sync(state_->service.get(), &master_key_schema(), attributes.get(),
                                     SECRET_COLLECTION_DEFAULT, kLabel, value.get(),
                                     state_->cancellable.get(), &sink.error) != FALSE;
}

}  // namespace platform::keyring
