// Loaded by WebKit into the window's web process. It takes a large answer
// that the window shell hands over as a memory file and reads it straight
// into the page's memory for the page's bridge: the bytes are copied once,
// and never encoded or parsed on their way. Only the shell's own messages
// reach it (a page cannot send them), and it hands answers only to a page
// of the application's origin.
//
// Message "tessarond.answer": parameters (id, size, form) as "(tts)" and the
// file as the only descriptor; the reply "tessarond.answer.taken" carries
// whether the page's bridge took it (or was told it arrived damaged). A
// refusal comes before any of the file is read, so the shell can still send
// the answer another way. With the bytes the bridge gets a function to call
// with them once nothing reads them any more (let_go below).

#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSContextRef.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAnswerMessage = "tessarond.answer";
constexpr std::string_view kTakenMessage = "tessarond.answer.taken";
// The application's origin, as the shell checks it (shell/permissions.h).
constexpr std::string_view kAppOrigin = "app://localhost";

bool is_app_page(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    return address == kAppOrigin ||
           (address.starts_with(kAppOrigin) && address.substr(kAppOrigin.size()).starts_with("/"));
}

constexpr std::size_t kStep = std::size_t{8} << 20;  // read at a time: some milliseconds

// The engine collects when its heap grows, so what a closed result leaves
// behind would stay until the page next allocates much. Its full collection,
// where the engine has one (it is exported, but not in its public headers:
// looked up, not linked); else the public hint that much of the heap was
// just let go.
using CollectNow = void (*)(JSContextRef);

void collect(JSGlobalContextRef context) {
    static const auto now = reinterpret_cast<CollectNow>(
        ::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    if (now != nullptr) {
        now(context);
    } else {
        JSGarbageCollect(context);
    }
}

void release_context(gpointer context) {
    JSGlobalContextRelease(static_cast<JSGlobalContextRef>(context));
}

// A second after the page let a result go: by then it has drawn itself
// without it (a closed tab's grid is gone too), and one collection takes
// all of it, however many results went meanwhile.
constexpr guint kCollectAfterMs = 1000;
guint collecting = 0;

gboolean collect_now(gpointer context) {
    collecting = 0;
    collect(static_cast<JSGlobalContextRef>(context));
    return G_SOURCE_REMOVE;
}

void collect_soon(JSGlobalContextRef context) {
    if (collecting != 0) return;
    collecting = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kCollectAfterMs, collect_now,
                                    const_cast<OpaqueJSContext*>(JSGlobalContextRetain(context)),
                                    release_context);
}

// What the page's bridge calls with an answer's bytes once nothing reads
// them any more (a result's tab closed): their pages go back to the system
// at once, and what else the result held is collected soon. The bytes are the
// page's own: this changes nothing else.
void let_go(JSCValue* bytes, gpointer context) {
    if (bytes == nullptr || !jsc_value_is_typed_array(bytes)) return;
    gsize length = 0;
    const auto begin =
        reinterpret_cast<std::uintptr_t>(jsc_value_typed_array_get_data(bytes, &length));
    // Only whole pages inside the bytes: what shares their first and last
    // page is not theirs.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + length) & ~(page - 1);
    if (begin != 0 && last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    collect_soon(static_cast<JSGlobalContextRef>(context));
}

// An answer being read into a new Uint8Array of the page (the page's own
// memory: the engine keeps array buffers apart from every other
// allocation), a step at a time between which the page runs; the file's
// pages go back to the system as they are read, so that the answer is held
// once meanwhile. Then it is handed to the page's bridge.
struct Reading {
    WebKitUserMessage* message = nullptr;  // answered at the end
    JSCContext* context = nullptr;
    JSCValue* bridge = nullptr;
    JSCValue* bytes = nullptr;
    JSGlobalContextRef global = nullptr;  // the context's own, for let_go
    char* data = nullptr;
    int fd = -1;
    std::size_t size = 0;
    std::size_t at = 0;
    std::uint64_t id = 0;
    std::string form;

    ~Reading() {
        if (fd >= 0) ::close(fd);
        if (bytes != nullptr) g_object_unref(bytes);
        if (global != nullptr) JSGlobalContextRelease(global);
        if (bridge != nullptr) g_object_unref(bridge);
        if (context != nullptr) {
            if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
            g_object_unref(context);
        }
        if (message != nullptr) g_object_unref(message);
    }
};

void reply(WebKitUserMessage* message, bool taken) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kTakenMessage.data(), g_variant_new_boolean(taken)));
}

// Sets up the reading, or nothing when the page has no bridge or the file
// is not of the size told.
std::unique_ptr<Reading> start_reading(WebKitWebPage* page, WebKitUserMessage* message,
                                       std::uint64_t id, const char* form, int fd,
                                       std::size_t size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) != size) {
        return nullptr;
    }
    auto reading = std::make_unique<Reading>();
    reading->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (reading->fd < 0) return nullptr;
    reading->size = size;
    reading->id = id;
    reading->form = form;
    // The main frame is the page's one frame: ours has no others.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    reading->context = frame != nullptr ? webkit_frame_get_js_context(frame) : nullptr;
    if (reading->context == nullptr) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    reading->global = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
    if (reading->global == nullptr) return nullptr;
    JSGlobalContextRetain(reading->global);
    reading->bridge = jsc_context_get_value(reading->context, "__TESSAROND_BRIDGE__");
    if (reading->bridge == nullptr || !jsc_value_is_object(reading->bridge)) return nullptr;
    reading->bytes = jsc_value_new_typed_array(reading->context, JSC_TYPED_ARRAY_UINT8, size);
    if (reading->bytes == nullptr) return nullptr;
    gsize length = 0;
    reading->data = static_cast<char*>(jsc_value_typed_array_get_data(reading->bytes, &length));
    if (length != size || (size > 0 && reading->data == nullptr)) return nullptr;
    // Written once from start to end: huge pages, where the system has them,
    // cut the faults of a large answer by their size.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(reading->data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    reading->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    return reading;
}

gboolean read_step(gpointer data) {
    auto* reading = static_cast<Reading*>(data);
    if (reading->at < reading->size) {
        const std::size_t want = std::min(kStep, reading->size - reading->at);
        const ssize_t n = ::pread(reading->fd, reading->data + reading->at, want,
                                  static_cast<off_t>(reading->at));
        if (n <= 0) {
            // Part of the file is gone already: the page is told the answer
            // arrived damaged.
            JSCValue* none = jsc_value_new_null(reading->context);
            JSCValue* answer = jsc_value_object_invoke_method(
                reading->bridge, "_take", G_TYPE_DOUBLE, static_cast<double>(reading->id),
                G_TYPE_STRING, reading->form.c_str(), JSC_TYPE_VALUE, none, G_TYPE_NONE);
            if (answer != nullptr) g_object_unref(answer);
            g_object_unref(none);
            reply(reading->message, true);
            delete reading;
            return G_SOURCE_REMOVE;
        }
        (void)::fallocate(reading->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                          static_cast<off_t>(reading->at), n);
        reading->at += static_cast<std::size_t>(n);
        if (reading->at < reading->size) return G_SOURCE_CONTINUE;
    }
    bool taken = false;
    JSCValue* let_go_function =
        jsc_value_new_function(reading->context, nullptr, G_CALLBACK(let_go),
                               const_cast<OpaqueJSContext*>(JSGlobalContextRetain(reading->global)),
                               release_context, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* answer = jsc_value_object_invoke_method(
        reading->bridge, "_take", G_TYPE_DOUBLE, static_cast<double>(reading->id), G_TYPE_STRING,
        reading->form.c_str(), JSC_TYPE_VALUE, reading->bytes, JSC_TYPE_VALUE, let_go_function,
        G_TYPE_NONE);
    g_object_unref(let_go_function);
    if (answer != nullptr) {
        taken = jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
        g_object_unref(answer);
    }
    reply(reading->message, taken);
    delete reading;
    return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (name == nullptr || std::string_view(name) != kAnswerMessage) return FALSE;
    std::unique_ptr<Reading> reading;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tts)")) &&
        files != nullptr && g_unix_fd_list_get_length(files) == 1 && is_app_page(page)) {
        guint64 id = 0;
        guint64 size = 0;
        const char* form = nullptr;
        g_variant_get(parameters, "(tt&s)", &id, &size, &form);
        const int fd = g_unix_fd_list_get(files, 0, nullptr);
        if (fd >= 0) {
            reading = start_reading(page, message, id, form, fd, size);
            ::close(fd);
        }
    }
    if (!reading) {
        reply(message, false);
        return TRUE;
    }
    // Below the priority of the page's own work (its timers, input and
    // drawing), so that the page keeps answering between the steps.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, read_step, reading.release(), nullptr);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

#if TESSAROND_TEST_BUILD
// The test build's page may ask for a full collection at once
// (__TESSAROND_TEST_COLLECT__()), so that its tests can see what a closed
// screen still keeps reachable.
void collect_for_test(gpointer context) { collect(static_cast<JSGlobalContextRef>(context)); }

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame) || !is_app_page(page)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    JSGlobalContextRef global = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
    if (global == nullptr) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function =
        jsc_value_new_function(context, "__TESSAROND_TEST_COLLECT__", G_CALLBACK(collect_for_test),
                               const_cast<OpaqueJSContext*>(JSGlobalContextRetain(global)),
                               release_context, G_TYPE_NONE, 0);
    jsc_context_set_value(context, "__TESSAROND_TEST_COLLECT__", function);
    g_object_unref(function);
    g_object_unref(context);
}
#endif

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
#if TESSAROND_TEST_BUILD
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
#endif
}
