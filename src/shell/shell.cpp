// The window shell on GTK 3 and WebKitGTK: the window "main", its web view,
// the embedded front end under app://localhost, and the bridge.

#include "shell/shell.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/events.h"
#include "platform/file.h"
#include "shell/answers.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "sql/query_result.h"
#include "util/base64.h"
#include "util/check.h"

namespace shell {
namespace {

Runtime* g_runtime = nullptr;

// The count of pages committed in the view: an answer for a page that has
// gone is not sent on.
std::atomic<std::uint64_t> g_page_generation{0};

void log_line(const std::string& line) {
    std::fprintf(stderr, "[tessarond-sql] %s\n", line.c_str());
    std::fflush(stderr);
}

// --- answers -----------------------------------------------------------------

// A large answer on its way to the page in pieces (main thread only). A few
// pieces are in flight at once; each one, when the page has taken it, sends
// the next, so that the page's event loop runs between them and no more
// than those few pieces are copied at a time.
constexpr int kPiecesInFlight = 2;
struct Delivery {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::string body;
    std::size_t next = 0;
    std::size_t released = 0;  // the bytes before this are handed back to the system
    int in_flight = 0;
};

// The whole pages of `body` before `upto` have been copied on (into pieces,
// or into the answer's file) and are never read again: they go back to the
// system now, so that the answer is not held twice meanwhile. The body
// itself stays valid memory (those pages read as zeros) and is freed as
// usual. `released` is where the bytes handed back so far end.
void release_pages(const std::string& body, std::size_t& released, std::size_t upto) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto data = reinterpret_cast<std::uintptr_t>(body.data());
    const std::uintptr_t from = (data + released + page - 1) & ~(page - 1);
    const std::uintptr_t to = (data + upto) & ~(page - 1);
    if (to <= from || to - from < 64 * page) return;
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0)
        released = to - data;
}

void send_pieces(const std::shared_ptr<Delivery>& delivery);

void on_piece_run(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Delivery>> delivery(
        static_cast<std::shared_ptr<Delivery>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    --(*delivery)->in_flight;
    send_pieces(*delivery);
}

void send_pieces(const std::shared_ptr<Delivery>& delivery) {
    Delivery& d = *delivery;
    while (d.in_flight < kPiecesInFlight && d.next < d.body.size()) {
        if (g_runtime == nullptr || g_runtime->closed || g_runtime->view == nullptr ||
            d.generation != g_page_generation.load()) {
            return;
        }
        const std::size_t size = std::min(answers::kPieceBytes, d.body.size() - d.next);
        // The piece goes as the function's argument, not inside a script's
        // text: the page gets it as a string without parsing it, and no
        // script source of that size is left for its collector.
        const std::string encoded =
            util::base64_encode(std::string_view(d.body).substr(d.next, size));
        const std::string function = bridge::piece_function(d.id);
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", bridge::kPieceArgument.data(),
                              g_variant_new_take_string(g_strndup(encoded.data(), encoded.size())));
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
        d.next += size;
        release_pages(d.body, d.released, d.next);
        ++d.in_flight;
        webkit_web_view_call_async_javascript_function(
            g_runtime->view, function.data(), static_cast<gssize>(function.size()), arguments,
            nullptr, nullptr, nullptr, on_piece_run, new std::shared_ptr<Delivery>(delivery));
        g_variant_unref(arguments);
    }
}

// Main thread: pushes a large answer to the page in pieces.
void send_in_pieces(std::uint64_t id, std::uint64_t generation, std::string body,
                    bridge::AnswerForm form) {
    if (g_runtime == nullptr || g_runtime->closed || generation != g_page_generation.load()) return;
    run_page_script(bridge::begin_script(id, body.size(), form));
    auto delivery = std::make_shared<Delivery>();
    delivery->id = id;
    delivery->generation = generation;
    delivery->body = std::move(body);
    send_pieces(delivery);
}

// A large answer moved into a memory file, which the page's web process
// reads into the page's memory (page_extension/): nothing is encoded or
// decoded, and the file's pages go as they are read. Where that process has no extension to
// take it, the answer is read back and sent in pieces.
constexpr std::string_view kAnswerMessage = "tessarond.answer";
constexpr std::size_t kCopyStep = std::size_t{8} << 20;

struct AnswerFile {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    bridge::AnswerForm form = bridge::AnswerForm::json;
    int fd = -1;  // kept for the pieces, should the page not take the file
    std::size_t size = 0;
    AnswerFile() = default;
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;
    ~AnswerFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Answering thread: `body` in a memory file of fixed size, or -1 (body untouched).
// Its pages go back to the system as they are copied, so that the answer is
// not held twice meanwhile.
int answer_file(std::string& body) {
    const int fd = ::memfd_create("tessarond-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(body.size())) == 0) {
        map = ::mmap(nullptr, body.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    const std::string copied = std::move(body);  // freed on return
    std::size_t released = 0;
    for (std::size_t at = 0; at < copied.size(); at += kCopyStep) {
        const std::size_t n = std::min(kCopyStep, copied.size() - at);
        std::memcpy(static_cast<char*>(map) + at, copied.data() + at, n);
        release_pages(copied, released, at + n);
    }
    ::munmap(map, copied.size());
    (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    return fd;
}

// The answer read back from its file, for the pieces.
std::optional<std::string> read_answer_file(int fd, std::size_t size) {
    std::string body(size, '\0');
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = ::pread(fd, body.data() + at, size - at, static_cast<off_t>(at));
        if (n <= 0) return std::nullopt;
        at += static_cast<std::size_t>(n);
    }
    return body;
}

void on_answer_sent(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<AnswerFile>> held(
        static_cast<std::shared_ptr<AnswerFile>*>(data));
    const std::shared_ptr<AnswerFile>& file = *held;
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply != nullptr) {
        // The page took it (or was told it arrived damaged), or the web
        // process refused it before reading any of it: then the pieces may
        // still do, for a page that still awaits it.
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        const bool taken = parameters == nullptr ||
                           !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) ||
                           g_variant_get_boolean(parameters);
        g_object_unref(reply);
        if (taken) return;
    } else {
        const bool unhandled = error != nullptr && error->domain == WEBKIT_USER_MESSAGE_ERROR &&
                               error->code == WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE;
        if (error != nullptr) g_error_free(error);
        if (!unhandled) return;  // the page went away meanwhile
    }
    if (g_runtime == nullptr || g_runtime->closed || file->generation != g_page_generation.load())
        return;
    auto body = read_answer_file(file->fd, file->size);
    if (!body) {
        run_page_script(bridge::resolve_script(file->id, false, "the answer could not be read"));
        return;
    }
    send_in_pieces(file->id, file->generation, std::move(*body), file->form);
}

// Main thread: hands a large answer in its file to the page.
void hand_over(const std::shared_ptr<AnswerFile>& file) {
    if (g_runtime == nullptr || g_runtime->closed || g_runtime->view == nullptr ||
        file->generation != g_page_generation.load()) {
        return;
    }
    const int sent = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (sent < 0) {
        if (auto body = read_answer_file(file->fd, file->size))
            send_in_pieces(file->id, file->generation, std::move(*body), file->form);
        return;
    }
    GUnixFDList* files = g_unix_fd_list_new_from_array(&sent, 1);  // takes the descriptor
    const char* form = file->form == bridge::AnswerForm::table ? "table" : "json";
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(kAnswerMessage.data(),
                                             g_variant_new("(tts)", static_cast<guint64>(file->id),
                                                           static_cast<guint64>(file->size), form),
                                             files);
    g_object_unref(files);
    g_object_ref_sink(message);
    webkit_web_view_send_message_to_page(g_runtime->view, message, nullptr, on_answer_sent,
                                         new std::shared_ptr<AnswerFile>(file));
    g_object_unref(message);
}

class ReplyState {
public:
    ReplyState(std::uint64_t id, std::string command)
        : id_(id), generation_(g_page_generation.load()), command_(std::move(command)) {}
    ~ReplyState() {
        if (!answered_.exchange(true)) {
            deliver(bridge::resolve_script(
                id_, false, fmt::format("Command {} ended without an answer", command_)));
        }
    }
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    void answer(util::Result<std::string> result) {
        if (answered_.exchange(true)) return;
        if (result && (result->size() > answers::kInlineAnswerBytes ||
                       result->starts_with(sql::kTableMagic))) {
            // A query's large answer comes in its table form already (the
            // call asked for it); anything else large goes as its JSON text.
            const auto form = result->starts_with(sql::kTableMagic) ? bridge::AnswerForm::table
                                                                    : bridge::AnswerForm::json;
            auto file = std::make_unique<AnswerFile>();
            file->id = id_;
            file->generation = generation_;
            file->form = form;
            file->size = result->size();
            file->fd = answer_file(*result);
            // Building a large answer took many allocations on this thread
            // (its rows, the text they became); freed, most of them sit in
            // the middle of the allocator's heaps, which it does not hand
            // back by itself, so each large answer would leave the program
            // larger. Now that the answer is in its file, they go back.
            if (file->fd >= 0) (void)::malloc_trim(0);
            if (file->fd < 0) {
                post_to_main(
                    [id = id_, generation = generation_, body = std::move(*result),
                     form]() mutable { send_in_pieces(id, generation, std::move(body), form); });
                return;
            }
            post_to_main(
                [file = std::shared_ptr<AnswerFile>(std::move(file))] { hand_over(file); });
            return;
        }
        // The script is built on the answering thread: escaping a result
        // stays off the main thread.
        deliver(result ? bridge::resolve_script(id_, true, *result)
                       : bridge::resolve_script(id_, false, result.error().message()));
    }

private:
    static void deliver(std::string script) {
        post_to_main([script = std::move(script)] { run_page_script(script); });
    }

    std::uint64_t id_;
    std::uint64_t generation_;  // of the page that asked
    std::string command_;
    std::atomic<bool> answered_{false};
};

// --- the asset scheme ----------------------------------------------------------

// Answers with the status and headers of `response` and `bytes` as the body.
void finish_with_bytes(WebKitURISchemeRequest* request, const HttpResponse& response,
                       GBytes* bytes) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    // Once a response carries headers WebKit takes its type only from them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, HttpResponse response) {
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    finish_with_bytes(request, response, bytes);
    g_bytes_unref(bytes);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    Runtime& rt = runtime();
    if (!request_host_is_ours(webkit_uri_scheme_request_get_uri(request))) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto path = decode_request_path(webkit_uri_scheme_request_get_path(request));
    std::optional<std::string_view> view;
    if (path) view = *path;
    finish_with(request,
                serve_request(*rt.context->assets, rt.context->content_security_policy, view));
}

// --- messages from the page ------------------------------------------------------

void dispatch(Runtime& rt, bridge::Message message) {
    Reply reply = make_reply(message.id, message.cmd);
    if (message.cmd.starts_with("plugin:")) {
        const char* uri = webkit_web_view_get_uri(rt.view);
        const CallOrigin origin{rt.context->windows.front().label,
                                uri != nullptr && is_app_origin(uri)};
        auto allowed = check_plugin_command(*rt.context->permissions, message.cmd, origin);
        if (!allowed) {
            reply(std::unexpected(allowed.error()));
            return;
        }
        if (!message.args.is_object()) {
            reply(std::unexpected(platform::args_not_a_map(message.cmd, message.args)));
            return;
        }
        run_plugin_command(rt, message.cmd, message.args, std::move(reply));
        return;
    }
    platform::CommandCall call{message.cmd, std::move(message.args), std::move(reply),
                               answers::kInlineAnswerBytes};
    if (!rt.handler || !rt.handler(call)) {
        // A handler that declines hands the reply back; without it the
        // dropped reply still settles the page's call.
        if (call.reply) call.reply(util::fail(fmt::format("Command {} not found", message.cmd)));
    }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    Runtime& rt = runtime();
    if (rt.closed) return;
    // Only our own page may talk to the native side; anything else has no
    // business here and gets no answer.
    const char* uri = webkit_web_view_get_uri(rt.view);
    if (uri == nullptr || !is_app_origin(uri)) {
        log_line(fmt::format("bridge message from outside the application's origin dropped ({})",
                             uri ? uri : "none"));
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) {
        log_line("bridge message that is not a string dropped");
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string_view message_text = text != nullptr ? std::string_view(text) : std::string_view();
    auto message = bridge::parse_message(message_text);
    g_free(text);
    if (!message) {
        if (message.error().id) {
            make_reply(*message.error().id, "")(util::fail(message.error().message));
        } else {
            log_line("bridge message dropped: " + message.error().message);
        }
        return;
    }
    dispatch(rt, std::move(*message));
}

// --- window and view ---------------------------------------------------------------

// A new page in the view: what is still on its way to the one before stops.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    ++g_page_generation;
}

std::vector<std::string> read_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

Runtime& runtime() {
    CHECK(g_runtime != nullptr);
    return *g_runtime;
}

void post_to_main(std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Reply make_reply(std::uint64_t id, std::string command) {
    auto state = std::make_shared<ReplyState>(id, std::move(command));
    return [state](util::Result<std::string> result) { state->answer(std::move(result)); };
}

void run_page_script(const std::string& script) {
    if (g_runtime == nullptr || g_runtime->closed || g_runtime->view == nullptr) return;
    webkit_web_view_evaluate_javascript(g_runtime->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void emit_to_page(const std::string& name, const std::string& payload_json) {
    std::string script = bridge::emit_script(name, payload_json);
    post_to_main([script = std::move(script)] { run_page_script(script); });
}

struct Builder::State {
    std::set<PluginKind> plugins;
    CommandHandler handler;
    SetupHook hook;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(PluginKind kind) {
    state_->plugins.insert(kind);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    state_->hook = std::move(hook);
    return *this;
}

util::Status Builder::run(std::shared_ptr<AppContext> context) {
    CHECK(context != nullptr && !context->windows.empty());
    CHECK(g_runtime == nullptr);
    // Lives until the process ends: answers from worker threads may still be
    // on their way when the window closes.
    static Runtime rt;
    g_runtime = &rt;
    rt.context = std::move(context);
    rt.handler = std::move(state_->handler);
    rt.plugins = state_->plugins;
    rt.executable = platform::executable_path().value_or(std::filesystem::path()).string();
    rt.arguments = read_arguments();

    g_set_prgname(std::string(rt.context->identity.identifier).c_str());
    g_set_application_name(std::string(rt.context->identity.product_name).c_str());
    // No argv: start-up reads no options, and GTK must not take any either.
    if (!gtk_init_check(nullptr, nullptr))
        return util::fail("cannot start the window system (no display?)");

    platform::set_event_sink(
        [](const std::string& name, const std::string& payload) { emit_to_page(name, payload); });

    TRY_STATUS(
        create_main_window(rt, {
                                   .on_request = on_app_request,
                                   .on_message = on_script_message,
                                   .script = bridge::page_script(
                                       {.shell_links = rt.plugins.contains(PluginKind::Shell),
                                        .native_dialogs = rt.plugins.contains(PluginKind::Dialog)}),
                               }));

    g_signal_connect(rt.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    // The window exists; the loop has not run yet, so no message from the
    // page is handled before the setup hook has finished.
    if (state_->hook) TRY_STATUS(state_->hook());
    gtk_main();
    return {};
}

}  // namespace shell
