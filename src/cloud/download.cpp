// Backup downloads confirmed by a mailed code, streamed into the user's
// Downloads folder under a name not yet taken, and the opening of a saved
// file's folder.

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "cloud/cloud.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "util/text.h"

namespace cloud {
namespace {

namespace fs = std::filesystem;

// Builds the name used when the service gives none that is usable. The id goes through
// sanitize_download_file_name first, then loses its slashes: "a/b:1" becomes "a/b1", then "ab1",
// and the result is "tessarond-backup-ab1.zip".
std::string default_name(std::string_view backup_id) {
    std::string id;
    for (const char c : sanitize_download_file_name(backup_id)) {
        // sanitize_download_file_name keeps both slashes, so they are dropped here. Left in, a
        // slash would turn the name into a path with a folder in it once it is joined to the
        // target folder.
        if (c != '/' && c != '\\') id += c;
    }
    return fmt::format("tessarond-backup-{}.zip", id);
}

// Removes every repeat of c at both ends and leaves those inside alone: "..a.b.." stripped of '.'
// gives "a.b". The result is a view into the caller's text, so that text must outlive it.
std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Accepts tab and the bytes 32 to 126, and so also an empty value. A UTF-8 "é" arrives as the
// bytes 195 and 169 and makes the whole value fail.
bool visible_ascii(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return false;
    }
    return true;
}

fs::path config_home() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored, as if it were not set, and the .config
    // folder of the profile is used. An empty path is returned when there is no profile folder
    // either, and callers must test for that.
    if (configured != nullptr && configured[0] == '/') return configured;
    if (auto home = platform::profile_folder()) return *home / ".config";
    return {};
}

// Compares whole path components, not characters: "/home/ana/Downloads2" is not under
// "/home/ana/Downloads", though the text begins the same. A folder equal to the root counts as
// being under it. Nothing is resolved here, so both paths should already be canonical or
// normalized.
bool starts_with_components(const fs::path& folder, const fs::path& root) {
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        // A trailing separator of the root gives an empty last component.
        if (r->empty() && std::next(r) == root.end()) return true;
        // The end test must come first: a folder with fewer components than the root runs out
        // here, and its end iterator may not be dereferenced.
        if (f == folder.end() || *f != *r) return false;
    }
    return true;
}

// "name (n).ext" for the n-th collision.
fs::path numbered(const fs::path& folder, const std::string& name, int n) {
    // The first attempt uses the name unchanged, so a number appears only after a collision.
    if (n == 0) return folder / name;
    const fs::path plain(name);
    // Only the last extension is split off, so the number lands before it: "dump.sql.gz" with n =
    // 2 becomes "dump.sql (2).gz".
    const std::string stem = plain.stem().string();
    const std::string ext = plain.extension().string();
    return folder / fmt::format("{} ({}){}", stem, n, ext);
}

// Turns an unreadable body into a JSON null instead of an error, so that download_confirm can
// judge the HTTP status first and fall back on its own message.
util::Json body_json_or_null(const Reply& reply) {
    auto value = reply.json();
    return value ? std::move(*value) : util::Json(nullptr);
}

// `message`, else `error`, of the root, when it is a text.
std::optional<std::string> failure_text(const util::Json& body) {
    // The choice between the two keys depends on presence, not type: when `message` exists but is
    // a number, `error` is not consulted and the caller's default text is used.
    const util::Json* found = member(body, "message");
    if (found == nullptr) found = member(body, "error");
    if (found != nullptr && found->is_string()) return found->get<std::string>();
    return std::nullopt;
}

// Shared by the steps of download_confirm that touch the disk: beginning the file, writing it,
// finishing it and publishing it.
util::Error save_error(const platform::OsError& error) {
    return util::Error("No se pudo guardar el archivo: " + error.text());
}

}  // namespace

// ---------------------------------------------------------------- file names

std::string sanitize_download_file_name(std::string_view name) {
    // Works one code point at a time and copies the original bytes of those it keeps, so the
    // output is valid UTF-8. Slashes are kept, which leaves path separators to the callers:
    // default_name drops them and download_file_name cuts the name after the last one.
    std::string out;
    std::size_t offset = 0;
    while (offset < name.size()) {
        const std::size_t start = offset;
        // The call moves offset past what it read, and start remembers where the character began.
        // If a bad byte leaves offset where it was, the loop steps over it by hand, since it would
        // otherwise never end.
        const std::optional<char32_t> code_point = util::utf8_next(name, offset);
        if (!code_point) {
            // Not UTF-8: the byte is no character of any name.
            if (offset == start) ++offset;
            continue;
        }
        const char32_t c = *code_point;
        // Drops the control characters: 0x00 to 0x1F, 0x7F, and the range 0x80 to 0x9F, which is
        // tested on the decoded code point and not on raw bytes, where it would hit parts of
        // ordinary letters.
        if (c <= 0x1F || c == 0x7F || (c >= 0x80 && c <= 0x9F)) continue;
        // These are characters that Windows refuses in file names; dropping them keeps the saved
        // file easy to copy there.
        if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|')
            continue;
        out.append(name.substr(start, offset - start));
    }
    return out;
}

// Reduces the header to one plain file name, or falls back to default_name whenever a step leaves
// nothing usable. The order matters: quotes go first, then folders, then the checks for dots and
// NUL, then the character filter, and the extension is judged last on the cleaned text.
std::string download_file_name(const std::optional<std::string>& content_disposition,
                               std::string_view backup_id) {
    constexpr std::string_view kKey = "filename=";
    if (!content_disposition) return default_name(backup_id);
    // The match is literal, so the extended form "filename*=" is not recognized: a header that has
    // only that form leads to the default name.
    const std::size_t at = content_disposition->find(kKey);
    if (at == std::string::npos) return default_name(backup_id);
    std::string_view name = std::string_view(*content_disposition).substr(at + kKey.size());
    // Outer whitespace goes first, because it would hide the quotes from strip_char. Double quotes
    // are then removed before single ones, so "'a.zip'" inside double quotes also comes out as
    // a.zip.
    name = strip_char(strip_char(util::trim_unicode(name), '"'), '\'');
    if (name.empty()) return default_name(backup_id);
    // Both separators count, whatever system the name was made on: "C:\tmp\a.sql" is cut to
    // "a.sql", and a name that ends in a slash is left empty and caught below.
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // Cutting the folders can expose new whitespace, as in "dir/ a.zip", so the name is trimmed a
    // second time.
    name = util::trim_unicode(name);
    // Two dots in a row are refused anywhere in the name, so "a..b.zip" also gets the default
    // name.
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return default_name(backup_id);
    }
    const std::string sanitized = sanitize_download_file_name(name);
    // Filtering can uncover whitespace at the ends, hence another trim. Outer dots go too, so the
    // file is not hidden: ".env" becomes "env" and is saved as "env.zip". The view points into
    // sanitized, which must stay alive until the return.
    const std::string_view cleaned = strip_char(util::trim_unicode(sanitized), '.');
    if (cleaned.empty()) return default_name(backup_id);
    // The lowered copy serves the comparison alone and the returned name keeps its case:
    // "Dump.SQL" stays as it is, while "dump.tar" becomes "dump.tar.zip".
    const std::string lower = util::to_lower_ascii(cleaned);
    for (const char* ext : {".zip", ".sql", ".dump", ".gz"}) {
        if (lower.ends_with(ext)) return std::string(cleaned);
    }
    return std::string(cleaned) + ".zip";
}

// ------------------------------------------------------------------ folders

std::optional<fs::path> download_target_folder() {
    // allowed_folder_roots makes the same choice between these two folders. Change both together,
    // or a finished download may land in a folder that open_folder refuses.
    if (auto downloads = platform::downloads_folder()) return downloads;
    return platform::profile_folder();
}

// Lists the places whose folders may be opened. The flag of a root says whether folders below it
// count as well, or just the root itself.
std::vector<AllowedRoot> allowed_folder_roots() {
    std::vector<AllowedRoot> roots;
    if (auto downloads = platform::downloads_folder()) {
        roots.push_back({*downloads, true});
    } else if (auto profile = platform::profile_folder()) {
        // Downloads land in the profile folder then: that folder opens, not
        // what lies below it.
        roots.push_back({*profile, false});
    }
    const fs::path config = config_home();
    // With an empty config path the join would give the relative path "TessarondSQL", which would
    // depend on the working directory, so that root is left out.
    if (!config.empty()) roots.push_back({config / "TessarondSQL", true});
    if (auto documents = platform::documents_folder()) roots.push_back({*documents, true});
    std::error_code error;
    // The overload with an error code does not throw when there is no temporary folder; that root
    // is then simply missing from the list.
    const fs::path temp = fs::temp_directory_path(error);
    if (!error) roots.push_back({temp, true});
    return roots;
}

// Resolves symbolic links and ".." before comparing, so a link inside an allowed root that leads
// elsewhere is judged by where it leads. The folder must exist, since fs::canonical fails for a
// missing path, and it must be a directory.
bool path_under_allowed_root(const fs::path& folder, const std::vector<AllowedRoot>& roots) {
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    if (error || !fs::is_directory(canonical, error) || error) return false;
    for (const AllowedRoot& root : roots) {
        std::error_code root_error;
        fs::path canonical_root = fs::canonical(root.path, root_error);
        // A root that cannot be resolved, for example because it does not exist yet, is compared
        // in its normalized spelling instead of ending the search.
        if (root_error) canonical_root = root.path.lexically_normal();
        if (root.below ? starts_with_components(canonical, canonical_root)
                       : canonical == canonical_root) {
            return true;
        }
    }
    return false;
}

// Takes the path of a file, not of a folder, and returns the canonical form of its parent. The
// file itself is not looked up, so its folder can still be opened after the file has been moved or
// deleted.
util::Result<fs::path> folder_to_open(std::string_view file_path) {
    const fs::path path{std::string(file_path)};
    // An empty path and a bare "/" have no part below the root, and so name no file whose folder
    // could be opened.
    if (path.relative_path().empty()) return util::fail("Ruta de archivo no válida");
    // Normalizing works on the text alone: for "/d/x/../a.zip" the parent "/d/x/.." becomes "/d/".
    // A relative path stays relative and is refused on the next line.
    const fs::path folder = path.parent_path().lexically_normal();
    if (!folder.is_absolute() || !path_under_allowed_root(folder, allowed_folder_roots())) {
        return util::fail("Ruta no permitida");
    }
    std::error_code error;
    // path_under_allowed_root answers yes or no and does not hand back the path it resolved, so
    // the canonical form is worked out again here. The folder may have vanished in between, hence
    // the error test.
    fs::path canonical = fs::canonical(folder, error);
    if (error) return util::fail("Ruta no permitida");
    return canonical;
}

util::Status open_folder(std::string_view file_path) {
    TRY_ASSIGN(fs::path folder, folder_to_open(file_path));
    // The canonical form is what was checked, so it is what opens.
    const int error = platform::spawn_detached("xdg-open", {folder.string()});
    if (error != 0) {
        return util::fail("No se pudo abrir la carpeta: " + platform::OsError{error}.text());
    }
    return {};
}

// ---------------------------------------------------------------- downloads

util::Json download_challenge_json(const DownloadChallenge& challenge) {
    util::Json object = util::Json::object();
    object["verification_id"] = challenge.verification_id;
    // The key is written even without a hint, with null as its value.
    object["email_hint"] = util::json_or_null(challenge.email_hint);
    return object;
}

// First half of a download: asks the service to mail a code. The verification_id of the returned
// challenge has to be passed to download_confirm along with that code.
util::Result<DownloadChallenge> download_request(const std::optional<std::string>& token,
                                                 std::string_view backup_id) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    auto reply = client.send(
        {.method = http::Method::post,
         .path = fmt::format("/api/v2/backups/{}/download/request", path_segment(backup_id)),
         .headers = {bearer(bearer_token), content_json()},
         .body = Body{{"pc_name", device_display_name()}}});
    if (!reply) return std::unexpected(network_error(kNetworkError, reply.error()));
    auto body = reply->json();
    // The body is parsed before the status is looked at, because a refusal carries its reason
    // there. An error reply that is not JSON is therefore reported as an invalid reply.
    if (!body) return util::fail("Respuesta inválida: " + body.error().message());
    if (!reply->success()) {
        return util::fail(failure_text(*body).value_or("No se pudo solicitar el código"));
    }
    const util::Json* data = member(*body, "data");
    if (data == nullptr) return util::fail("Respuesta sin data");
    return DownloadChallenge{text_member(*data, "verification_id").value_or(""),
                             text_member(*data, "email_hint")};
}

// Second half of a download. The mailed code is traded for a download token, the token for the
// data, and the data goes into a pending file that gets its visible name as the very last step. A
// failure before that publishes nothing under the final name. The result is the path of the saved
// file as text.
util::Result<std::string> download_confirm(const std::optional<std::string>& token,
                                           std::string_view backup_id,
                                           std::string_view verification_id,
                                           std::string_view code) {
    TRY_ASSIGN(std::string bearer_token, require_cloud_session(token));
    TRY_ASSIGN(Client client, Client::command());
    // The token is good for one transfer: the folder is found, and the file
    // begun, before it is asked for, so that a folder problem does not waste
    // it.
    const std::optional<fs::path> folder = download_target_folder();
    if (!folder) return util::fail("No se encontró carpeta de descargas");
    // A folder that refuses a new file refuses it before the code is used.
    auto pending = platform::PendingCreate::open(*folder, ".tessarond-download-");
    if (!pending) return std::unexpected(save_error(pending.error()));

    auto confirmed = client.send(
        {.method = http::Method::post,
         .path = fmt::format("/api/v2/backups/{}/download/confirm", path_segment(backup_id)),
         .headers = {bearer(bearer_token), content_json()},
         .body = Body{{"code", std::string(util::trim_unicode(code))},
                      {"verification_id", std::string(verification_id)}}});
    if (!confirmed) {
        return std::unexpected(network_error("Error de red al verificar: ", confirmed.error()));
    }
    const util::Json body = body_json_or_null(*confirmed);
    if (!confirmed->success()) {
        return util::fail(failure_text(body).value_or("Código incorrecto o expirado"));
    }
    const util::Json* data = member(body, "data");
    // A reply without `data` and one without a text token end in the same message below, after the
    // status has already been accepted.
    const std::optional<std::string> download_token =
        data == nullptr ? std::nullopt : text_member(*data, "download_token");
    if (!download_token) return util::fail("No se recibió token de descarga");

    TRY_ASSIGN(Client downloader, Client::download());
    http::Request request = downloader.prepare(
        {.method = http::Method::get,
         .path = fmt::format("/api/v2/backups/{}/download", path_segment(backup_id)),
         .headers = {bearer(bearer_token), {"X-Download-Token", *download_token}}});
    // The file goes to the disk as it arrives: any size is fine.
    request.max_body_bytes = std::numeric_limits<std::int64_t>::max() / 2;

    http::StreamProgress progress;
    auto response = downloader.transport().fetch_to(request, pending->descriptor(), progress);
    // The progress record tells the causes apart, and the order of the tests matters: a full disk
    // is reported as a save error even though the reply had started, a reply that broke off midway
    // as a read error, and the rest as a network error.
    if (!response) {
        if (progress.write_failed) return std::unexpected(save_error({progress.write_error}));
        if (progress.reply_started) {
            return util::fail("Error leyendo archivo: " + response.error().message());
        }
        return std::unexpected(network_error("Error de red al descargar: ", response.error()));
    }
    // Anything outside 200 to 299 counts as a failure, redirects included. The function returns
    // before finish and publish, so an error page is never saved as a backup.
    if (response->status < 200 || response->status > 299) {
        // Invalid bytes are replaced before parsing. If the body holds no usable text the status
        // is shown, as in "Error al descargar (404)".
        auto failed = util::parse_json(util::utf8_lossy(response->body));
        std::optional<std::string> text = failed ? failure_text(*failed) : std::nullopt;
        return util::fail(text.value_or(fmt::format("Error al descargar ({})", response->status)));
    }
    std::optional<std::string> disposition = response->header("content-disposition");
    // A header with other bytes is treated as absent, which leads download_file_name to the
    // default name.
    if (disposition && !visible_ascii(*disposition)) disposition.reset();
    std::string name = download_file_name(disposition, backup_id);

    // The file must be finished before it is published, so that a late write error shows up while
    // it still has no final name.
    if (auto finished = pending->finish(); !finished) {
        return std::unexpected(save_error(finished.error()));
    }
    // Never over an existing file, nor through a link planted under the name.
    // A name the file system cannot take (too long) is no usable name: the
    // token is spent, so the file is kept under the default name instead.
    const std::string fallback = default_name(backup_id);
    // Tries name, "name (1)", "name (2)" and so on, and lets publish itself report a taken name.
    // Asking beforehand whether the file exists would leave a gap in which another program could
    // create it.
    for (int n = 0;; ++n) {
        const fs::path target = numbered(*folder, name, n);
        auto published = pending->publish(target);
        if (published) return util::utf8_lossy(target.string());
        // The comparison with fallback allows this switch once: if the default name is refused
        // too, the error is returned. Setting n to -1 makes the loop's increment start again at 0,
        // the unnumbered name.
        if (published.error().name_refused() && name != fallback) {
            name = fallback;
            n = -1;
            continue;
        }
        // Only a taken name is worth another number. The search gives up after n = 10000, which is
        // 10001 attempts for one name.
        if (!published.error().already_exists() || n >= 10000) {
            return std::unexpected(save_error(published.error()));
        }
    }
}

}  // namespace cloud
