// The dialog plug-in: native open and save choosers and message boxes. Each
// dialog is shown without a nested main loop and answers from its "response"
// signal, so other bridge messages keep flowing while it is open.

#include <fmt/format.h>

#include <cctype>
#include <memory>

#include "shell/plugin_args.h"
#include "shell/runtime.h"

namespace shell {
namespace {

// One entry of the chooser's file type list. The extensions are held as the page sent them and are
// checked only when dialog_open turns them into patterns.
struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// Extensions become glob patterns, so only plain characters are taken; the
// letters match in either case ("sql" -> "*.[sS][qQ][lL]").
std::optional<std::string> extension_pattern(std::string_view extension) {
    // The lone star is let through whole, as the pattern for every file; inside a longer extension
    // it is refused like other glob characters.
    if (extension == "*") return std::string("*");
    if (extension.empty()) return std::nullopt;
    std::string pattern = "*.";
    // The unsigned type matters: passing a negative char to isalpha, tolower or toupper is
    // undefined for bytes above 127. "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (std::isdigit(c) || c == '_' || c == '-' || c == '+' || c == '.') {
            pattern += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return pattern;
}

// An absent or null list means no filters, while one malformed entry refuses the whole list.
// Content of the extensions is not judged here, only that they are texts.
util::Result<std::vector<Filter>> read_filters(const util::Json& args, std::string_view command) {
    std::vector<Filter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    if (!it->is_array())
        return std::unexpected(
            invalid_arg("filters", command, util::invalid_type(*it, "a sequence").message()));
    for (const auto& entry : *it) {
        if (!entry.is_object()) {
            return std::unexpected(
                invalid_arg("filters", command, util::invalid_type(entry, "a map").message()));
        }
        Filter filter;
        auto name = required_text(entry, "name", command);
        // The inner fault is wrapped again so that the page sees it reported against "filters",
        // the argument it actually passed.
        if (!name) return std::unexpected(invalid_arg("filters", command, name.error().message()));
        filter.name = std::move(*name);
        auto extensions = entry.find("extensions");
        if (extensions == entry.end() || !extensions->is_array()) {
            return std::unexpected(
                invalid_arg("filters", command, "`extensions` must be a sequence of texts"));
        }
        for (const auto& extension : *extensions) {
            if (!extension.is_string()) {
                return std::unexpected(
                    invalid_arg("filters", command, "`extensions` must be a sequence of texts"));
            }
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// GTK takes a single underscore in a button label as the mark of a keyboard shortcut and a doubled
// one as a plain underscore: "save_as" goes out as "save__as" and is shown as "save_as".
std::string escape_mnemonic(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// Lives on the heap from the moment the signal is connected until the response arrives. `multiple`
// records the selection mode so that the answer takes the matching shape.
struct PendingChooser {
    Reply reply;
    bool multiple = false;
};

// Answers with JSON text: null when cancelled, an array of paths when several could be chosen
// (even if only one was), else a single path string.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the ownership that dialog_open released into the signal, so this may run only
    // once per dialog.
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    util::Json answer = nullptr;
    // Escape, closing the window and every other answer mean "cancelled".
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (pending->multiple) {
            answer = util::Json::array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n != nullptr; n = n->next) {
                answer.push_back(static_cast<const char*>(n->data));
                // The list and each name in it are separate allocations owned by the caller: the
                // names are freed here, the list's nodes after the loop.
                g_free(n->data);
            }
            g_slist_free(names);
        } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
            answer = name;
            g_free(name);
        }
    }
    // Drops the reference that gtk_file_chooser_native_new gave to dialog_open. It has to come
    // after the names are read, since the chooser is this same object.
    g_object_unref(dialog);
    pending->reply(util::json_compact(answer));
}

struct PendingMessage {
    Reply reply;
};

// Only the OK button answers true; Cancel, Escape and closing the box all answer false. The box is
// destroyed before the reply goes out.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->reply(std::string(response == GTK_RESPONSE_OK ? "true" : "false"));
}

}  // namespace

// Serves both the open and the save command. All arguments are read before any GTK object is made,
// so a refusal leaves nothing to clean up; once the dialog is shown the function returns, and
// on_chooser_response sends the answer.
void dialog_open(Runtime& rt, const util::Json& args, Reply reply, bool save) {
    const std::string command = save ? "plugin:dialog|save" : "plugin:dialog|open";
    auto title = optional_text(args, "title", command);
    if (!title) return reply(std::unexpected(title.error()));
    auto default_path = optional_text(args, "defaultPath", command);
    if (!default_path) return reply(std::unexpected(default_path.error()));
    auto multiple = optional_bool(args, "multiple", command);
    if (!multiple) return reply(std::unexpected(multiple.error()));
    auto directory = optional_bool(args, "directory", command);
    if (!directory) return reply(std::unexpected(directory.error()));
    auto filters = read_filters(args, command);
    if (!filters) return reply(std::unexpected(filters.error()));
    // Checked before rt.window is used as the dialog's parent.
    if (rt.closed) return reply(util::fail("the window is closed"));

    // `directory` and `multiple` are still checked for their type when saving, but have no effect
    // there.
    const bool folder = !save && directory->value_or(false);
    const GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title->has_value() ? (*title)->c_str() : nullptr, rt.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const bool many = !save && multiple->value_or(false);
    gtk_file_chooser_set_select_multiple(chooser, many ? TRUE : FALSE);

    for (const auto& filter : *filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // An extension that gives no pattern is left out without an error; the filter and its
            // other extensions stay.
            if (auto pattern = extension_pattern(extension))
                gtk_file_filter_add_pattern(gtk_filter, pattern->c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }

    // The path is only a hint, so one that does not fit is ignored. An existing folder is opened;
    // for a save, "/home/a/out.csv" opens "/home/a" and proposes "out.csv"; for an open, an
    // existing file is selected.
    if (default_path->has_value() && !(*default_path)->empty()) {
        const std::string& path = **default_path;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (save) {
            char* parent = g_path_get_dirname(path.c_str());
            char* base = g_path_get_basename(path.c_str());
            // For a bare "out.csv" g_path_get_dirname returns ".", which would open the process's
            // working directory; the slash test prevents that, and only the name is proposed.
            if (path.find('/') != std::string::npos && g_file_test(parent, G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(chooser, parent);
            }
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(parent);
            g_free(base);
        } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }

    // The reply moves to the heap because the dialog outlives this call. After release() the
    // signal handler is the sole owner.
    auto pending = std::make_unique<PendingChooser>(PendingChooser{std::move(reply), many});
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Shows a box with an OK button and, for "ok_cancel", a Cancel button. Without `kind` or `buttons`
// it is an "info" box with OK alone; other values than those listed are refused before a dialog
// exists.
void dialog_message(Runtime& rt, const util::Json& args, Reply reply) {
    const std::string command = "plugin:dialog|message";
    auto message = required_text(args, "message", command);
    if (!message) return reply(std::unexpected(message.error()));
    auto title = optional_text(args, "title", command);
    if (!title) return reply(std::unexpected(title.error()));
    auto kind = optional_text(args, "kind", command);
    if (!kind) return reply(std::unexpected(kind.error()));
    auto buttons = optional_text(args, "buttons", command);
    if (!buttons) return reply(std::unexpected(buttons.error()));
    auto ok_label = optional_text(args, "okLabel", command);
    if (!ok_label) return reply(std::unexpected(ok_label.error()));
    auto cancel_label = optional_text(args, "cancelLabel", command);
    if (!cancel_label) return reply(std::unexpected(cancel_label.error()));

    GtkMessageType type = GTK_MESSAGE_INFO;
    const std::string kind_name = kind->value_or("info");
    if (kind_name == "warning") {
        type = GTK_MESSAGE_WARNING;
    } else if (kind_name == "error") {
        type = GTK_MESSAGE_ERROR;
    } else if (kind_name != "info") {
        return reply(std::unexpected(
            invalid_arg("kind", command, "expected \"info\", \"warning\" or \"error\"")));
    }
    const std::string button_set = buttons->value_or("ok");
    if (button_set != "ok" && button_set != "ok_cancel") {
        return reply(
            std::unexpected(invalid_arg("buttons", command, "expected \"ok\" or \"ok_cancel\"")));
    }
    if (rt.closed) return reply(util::fail("the window is closed"));

    // The page's text is passed as an argument to "%s", never as the format itself, so a percent
    // sign in it is shown as it is. GTK_BUTTONS_NONE leaves the buttons to the code below, which
    // can then label them.
    GtkWidget* dialog = gtk_message_dialog_new(
        rt.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", message->c_str());
    if (title->has_value()) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
    if (button_set == "ok_cancel") {
        // A label from the page is escaped, whereas GTK's own translated text keeps its
        // underscore, which marks the shortcut key.
        const std::string label = cancel_label->has_value()
                                      ? escape_mnemonic(**cancel_label)
                                      : std::string(g_dgettext("gtk30", "_Cancel"));
        gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), GTK_RESPONSE_CANCEL);
    }
    const std::string label = ok_label->has_value() ? escape_mnemonic(**ok_label)
                                                    : std::string(g_dgettext("gtk30", "_OK"));
    gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), GTK_RESPONSE_OK);
    // Makes Enter answer OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    auto pending = std::make_unique<PendingMessage>(PendingMessage{std::move(reply)});
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending.release());
    gtk_widget_show(dialog);
}

}  // namespace shell
