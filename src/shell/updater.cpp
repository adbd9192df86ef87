/*
 * Reads an update manifest, decides whether it offers a newer version than the running one,
 * verifies the signature of the package, and swaps the unpacked package in for the install folder.
 * The offer from read_manifest carries the signature text that verify_signature needs, together
 * with a key from parse_public_key. install_package does not look at signatures, so
 * verify_signature must have accepted the same bytes first. The functions share no state, and
 * failures come back as message text in a Status or Result.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "platform/crypto.h"
#include "platform/os_reason.h"
#include "util/base64.h"

// POSIX leaves this declaration to the program; unpack hands it on so that tar runs with the same
// environment.
extern char** environ;

namespace shell::updater {
namespace {

// Compares against the ASCII range directly, so the locale plays no part and a negative char is
// simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts plain decimal digits only: "0" passes, while "01", "+1", "-1" and the empty string do
// not. A value above the 64-bit range makes from_chars report an error, and the check of the end
// pointer refuses trailing text such as "1x".
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns at least one part, and keeps empty ones: "1..2" gives "1", "" and "2", which is how
// parse_version notices a doubled dot. The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// An empty text counts as numeric, so parse_version refuses empty parts before it asks.
bool all_numeric(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Checks neither length nor characters; digits_at must have passed for the same position.
int two_digits(std::string_view text, size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The length test comes first, so callers may use this as the bounds check for the positions it
// covers.
bool digits_at(std::string_view text, size_t at, size_t count) {
    if (text.size() < at + count) return false;
    for (size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return false;
    }
    return true;
}

// A missing key and an explicit null both give the fallback, but a value of another type is an
// error instead of being silently replaced.
util::Result<std::string> optional_text(const util::Json& object, const char* key,
                                        std::string fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_string()) {
        return util::fail(
            fmt::format("invalid type for `{}` on the updater response: {}, expected a string", key,
                        util::describe_unexpected(*it)));
    }
    return it->get<std::string>();
}

// Null is treated like a missing key. An empty string passes here, so a stricter demand on the
// content is up to the caller.
util::Result<std::string> required_text(const util::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return util::fail(fmt::format("the `{}` field was not set on the updater response", key));
    }
    if (!it->is_string()) {
        return util::fail(
            fmt::format("invalid type for `{}` on the updater response: {}, expected a string", key,
                        util::describe_unexpected(*it)));
    }
    return it->get<std::string>();
}

// The lines of a key or signature text given as standard base64.
util::Result<std::vector<std::string>> decoded_lines(std::string_view base64_text,
                                                     std::string_view what) {
    // This undoes the outer of two base64 layers. The result is a small text whose data lines are
    // base64 again and go through decode_line.
    auto decoded = util::base64_decode(base64_text);
    if (!decoded)
        return util::fail(
            fmt::format("{} no está en base64 válido: {}", what, decoded.error().message()));
    std::string text(decoded->begin(), decoded->end());
    std::vector<std::string> lines;
    // A carriage return is cut off so that CRLF text gives the same lines. A final newline yields
    // an empty last part, which is dropped below: "a\nb\n" splits into three parts and ends as two
    // lines. The callers depend on this because they demand an exact line count.
    for (auto line : split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

util::Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::string_view what) {
    auto bytes = util::base64_decode(line);
    if (!bytes)
        return util::fail(
            fmt::format("{} no está en base64 válido: {}", what, bytes.error().message()));
    return std::move(*bytes);
}

// Takes the error number as an argument because posix_spawnp returns its error, while the other
// calls here leave it in errno.
std::string errno_text(int error) { return platform::os_reason(error); }

// Removes a temporary file or folder when the installation stops early.
class ScopedPath {
public:
    explicit ScopedPath(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScopedPath() {
        if (!path_.empty()) {
            // The error_code overload keeps the destructor from throwing; a failed removal is
            // ignored and leaves the path behind.
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    // A copy would delete the same path a second time, possibly while the first owner still uses
    // it.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A single write may take fewer bytes than asked, so the loop continues from what was done. An
// interrupted call is repeated, and a result of zero counts as failure so the loop cannot spin
// forever.
util::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return util::fail("no se pudo escribir el paquete de la actualización: " +
                              errno_text(errno));
        done += static_cast<size_t>(n);
    }
    return {};
}

// Starts tar directly and not through a shell, so spaces or special characters in the paths need
// no quoting. The target folder must already exist, since -C only changes into it.
util::Status unpack(const std::filesystem::path& archive, const std::filesystem::path& into) {
    const std::string archive_arg = archive.string();
    const std::string into_arg = into.string();
    // The array points into the two strings above, which therefore have to live until the spawn.
    // With --no-same-owner the files belong to the user running the update, even if that is root.
    std::vector<const char*> argv = {
        "tar",  "-x", "-z", "--no-same-owner", "-f", archive_arg.c_str(), "-C", into_arg.c_str(),
        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // tar gets no input and its normal output is dropped; its error output still goes where that
    // of this process goes.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr,
                                     const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return util::fail("no se pudo iniciar tar para desempaquetar la actualización: " +
                          errno_text(spawned));
    int status = 0;
    // A signal may interrupt the wait, so it is repeated; leaving early would keep the finished
    // child as a zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::fail("no se pudo esperar a tar: " + errno_text(errno));
    }
    // The exit code only has meaning after a normal exit, so a tar killed by a signal is caught by
    // the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return util::fail("no se pudo desempaquetar el paquete de la actualización");
    return {};
}

}  // namespace

// Cuts the text from the right: "1.2.3-rc.1+b5" loses "b5" first, then gives the pre-release parts
// "rc" and "1", and leaves "1.2.3". The build part must go first because it may itself contain a
// hyphen, as in "1.2.3+a-b". It is checked but not stored, so it has no influence on comparisons.
std::optional<Version> parse_version(std::string_view text) {
    Version version;
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (part.empty()) return std::nullopt;
            for (char c : part) {
                if (!is_identifier_char(c)) return std::nullopt;
            }
        }
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            for (char c : part) {
                if (!is_identifier_char(c)) return std::nullopt;
            }
            // Refuses "rc.01" but lets "0" and "0a" pass. compare_versions relies on this when it
            // ranks numeric parts by their length.
            if (all_numeric(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    // Exactly three numbers are required, so "1.2" is refused; "v1.2.3" fails in parse_number
    // because of its letter.
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Returns -1, 0 or 1 by semantic version precedence. The pre-release parts must have come through
// parse_version, which guarantees that they are not empty and have no leading zeros.
int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // With equal numbers, a release ranks above its own pre-releases: 1.0.0 is newer than
    // 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const bool an = all_numeric(a.pre[i]);
        const bool bn = all_numeric(b.pre[i]);
        if (an && bn) {
            // Without leading zeros the longer number is the larger one, so "9" ranks below "10";
            // only equal lengths need a text comparison. Nothing is converted, so a very long
            // number cannot overflow.
            if (a.pre[i].size() != b.pre[i].size())
                return a.pre[i].size() < b.pre[i].size() ? -1 : 1;
            if (int c = a.pre[i].compare(b.pre[i])) return c < 0 ? -1 : 1;
        } else if (an != bn) {
            // A numeric part ranks below one with letters: 1.0.0-1 is older than 1.0.0-alpha.
            return an ? -1 : 1;
        } else if (int c = a.pre[i].compare(b.pre[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    // When all shared parts match, the longer list wins: alpha is older than alpha.1.
    return cmp(a.pre.size(), b.pre.size());
}

// Checks the form and the calendar values without converting to a time. The shortest valid text,
// such as "2024-01-02T03:04:05Z", has 20 characters, and that minimum covers the fixed positions
// read below.
bool is_rfc3339(std::string_view t) {
    // YYYY-MM-DD T HH:MM:SS [.fraction] (Z | +HH:MM | -HH:MM)
    if (!digits_at(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digits_at(t, 5, 2) || t[7] != '-' ||
        !digits_at(t, 8, 2)) {
        return false;
    }
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return false;
    if (!digits_at(t, 11, 2) || t[13] != ':' || !digits_at(t, 14, 2) || t[16] != ':' ||
        !digits_at(t, 17, 2)) {
        return false;
    }
    // Cannot throw, because the first four characters were already found to be digits.
    const int year = std::stoi(std::string(t.substr(0, 4)));
    const int month = two_digits(t, 5);
    const int day = two_digits(t, 8);
    const int hour = two_digits(t, 11);
    const int minute = two_digits(t, 14);
    const int second = two_digits(t, 17);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return false;
    // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 does
    // not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    // Second 60 is allowed for leap seconds, whatever the hour and minute.
    if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return false;
    // Index 19 is the first character after the seconds. A fraction may start there but needs at
    // least one digit after the dot, and a zone must follow in either case.
    size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const size_t start = at;
        while (at < t.size() && is_digit(t[at])) ++at;
        if (at == start) return false;
    }
    if (at >= t.size()) return false;
    if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
    if (t[at] != '+' && t[at] != '-') return false;
    // An offset like "+02:00" takes exactly six characters, so the length test also refuses
    // trailing text. It runs before the index into the text.
    if (t.size() != at + 6 || !digits_at(t, at + 1, 2) || t[at + 3] != ':' ||
        !digits_at(t, at + 4, 2))
        return false;
    return two_digits(t, at + 1) <= 23 && two_digits(t, at + 4) <= 59;
}

// Has three outcomes: an error for an unusable manifest, an empty optional when nothing newer is
// offered, and otherwise the offer. The fields are checked before the versions are compared, so a
// manifest without an entry for this platform is an error even if its version is old.
util::Result<std::optional<UpdateOffer>> read_manifest(std::string_view text,
                                                       std::string_view current,
                                                       std::string_view platform) {
    auto parsed = util::parse_json(text);
    if (!parsed)
        return util::fail("the updater response is not valid JSON: " + parsed.error().message());
    const util::Json& manifest = *parsed;
    if (!manifest.is_object()) return util::fail("the updater response is not a JSON object");

    UpdateOffer offer;
    offer.current_version = std::string(current);
    TRY_ASSIGN(offer.version, required_text(manifest, "version"));
    auto offered = parse_version(offer.version);
    if (!offered) return util::fail("invalid value for `version`: " + offer.version);
    TRY_ASSIGN(offer.notes, optional_text(manifest, "notes", ""));
    if (auto it = manifest.find("pub_date"); it != manifest.end() && !it->is_null()) {
        // The type test must stay first, since get_ref throws on a value that is not a string.
        if (!it->is_string() || !is_rfc3339(it->get_ref<const std::string&>())) {
            return util::fail("invalid value for `pub_date`: " +
                              (it->is_string() ? it->get<std::string>() : util::json_compact(*it)));
        }
        offer.date = it->get<std::string>();
    }
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || platforms->is_null()) {
        return util::fail("the `platforms` field was not set on the updater response");
    }
    if (!platforms->is_object())
        return util::fail("invalid type for `platforms` on the updater response");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return util::fail(
            fmt::format("the platform `{}` was not found on the updater response", platform));
    }
    TRY_ASSIGN(offer.url, required_text(*entry, "url"));
    TRY_ASSIGN(offer.signature, required_text(*entry, "signature"));
    // The comparison is case-sensitive and needs the lower-case scheme.
    if (!offer.url.starts_with("https://")) {
        return util::fail("the update package address must be an https address: " + offer.url);
    }

    auto running = parse_version(current);
    if (!running) return util::fail("invalid running version: " + std::string(current));
    // An equal or older version is no offer, so a manifest cannot cause a downgrade. Versions that
    // differ only in the build part count as equal.
    if (compare_versions(*offered, *running) <= 0) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(offer));
}

// The date key is present even without a date, then as null. The package address and the signature
// are left out of this object.
util::Json offer_json(const UpdateOffer& offer) {
    util::Json json = util::Json::object();
    json["version"] = offer.version;
    json["currentVersion"] = offer.current_version;
    json["date"] = offer.date ? util::Json(*offer.date) : util::Json(nullptr);
    json["body"] = offer.notes;
    return json;
}

// Only the second line carries the key; the content of the first is not examined. Its record has
// 42 bytes: the two letters "Ed", 8 bytes of key id and 32 bytes of key.
util::Result<PublicKey> parse_public_key(std::string_view text) {
    TRY_ASSIGN(auto lines, decoded_lines(text, "la clave pública del actualizador"));
    if (lines.size() != 2)
        return util::fail(
            "la clave pública del actualizador no es un texto de clave de dos líneas");
    TRY_ASSIGN(auto record, decode_line(lines[1], "la clave pública del actualizador"));
    if (record.size() != 42 || record[0] != 'E' || record[1] != 'd') {
        return util::fail("la clave pública del actualizador no es una clave Ed25519");
    }
    PublicKey key;
    std::copy(record.begin() + 2, record.begin() + 10, key.key_id.begin());
    std::copy(record.begin() + 10, record.end(), key.key.begin());
    return key;
}

// Two signatures must hold: one over the package, and one over the first signature joined with the
// trusted comment. The four lines are an unexamined comment, the signature record, the trusted
// comment and the second signature.
util::Status verify_signature(const PublicKey& key, std::span<const std::uint8_t> data,
                              std::string_view signature) {
    TRY_ASSIGN(auto lines, decoded_lines(signature, "la firma de la actualización"));
    if (lines.size() != 4)
        return util::fail("la firma de la actualización no es un texto de firma de cuatro líneas");
    TRY_ASSIGN(auto record, decode_line(lines[1], "la firma de la actualización"));
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (record.size() != 74)
        return util::fail("la firma de la actualización no tiene el tamaño debido");
    // The case of the second letter selects what was signed: "ED" means the BLAKE2b-512 digest of
    // the package, "Ed" the package bytes themselves.
    const bool prehashed = record[0] == 'E' && record[1] == 'D';
    const bool plain = record[0] == 'E' && record[1] == 'd';
    if (!prehashed && !plain)
        return util::fail("la firma de la actualización usa un algoritmo desconocido");
    // The id only picks the clearer message for a signature made with another key; the proof is
    // the verification below.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), record.begin() + 2)) {
        return util::fail("la actualización está firmada con otra clave que la del actualizador");
    }
    // A view into the record, which must stay alive and unchanged until the second signature is
    // checked.
    const std::span<const std::uint8_t> sig(record.data() + 10, 64);

    // Declared outside the branch because the message may point into it until verification is
    // done.
    std::vector<std::uint8_t> digest;
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        auto hashed = platform::blake2b512(data);
        if (!hashed)
            return util::fail("no se pudo calcular el resumen del paquete de la actualización");
        digest = std::move(*hashed);
        message = digest;
    }
    if (!platform::ed25519_verify(key.key, message, sig))
        return util::fail("la firma del paquete de la actualización no es válida");

    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted))
        return util::fail("la firma de la actualización no tiene comentario de confianza");
    TRY_ASSIGN(auto global, decode_line(lines[3], "la firma de la actualización"));
    if (global.size() != 64)
        return util::fail(
            "la firma global de la firma de la actualización no tiene el tamaño debido");
    // The signed text is the 64 signature bytes followed by the comment without its prefix. This
    // binds the comment to this signature, so a comment moved over from another signature is
    // refused.
    std::vector<std::uint8_t> signed_comment(sig.begin(), sig.end());
    const std::string_view comment = std::string_view(lines[2]).substr(kTrusted.size());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!platform::ed25519_verify(key.key, signed_comment, global)) {
        return util::fail(
            "el comentario de confianza de la firma de la actualización no es válido");
    }
    return {};
}

// install_package replaces and deletes the whole folder, so the marker must show that it belongs
// to the program alone; a folder shared with other files would lose them. With the error_code
// overload an unreadable path counts as unmarked and does not throw.
util::Status check_install_folder(const std::filesystem::path& install_dir) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(install_dir / std::string(kInstallMarker), ec)) {
        return util::fail(fmt::format(
            "esta copia del programa no puede actualizarse sola: {} no es una carpeta de "
            "instalación propia (no contiene {}); instala la nueva versión con su instalador",
            install_dir.string(), kInstallMarker));
    }
    return {};
}

// Writes the archive, unpacks it into a staging folder, checks the result and then exchanges the
// two folders. The install folder is untouched until that last step, so a failure before it leaves
// the installed copy as it was.
util::Status install_package(const std::filesystem::path& install_dir, std::string_view program,
                             std::span<const std::uint8_t> package) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(install_dir, ec))
        return util::fail("la carpeta de instalación no existe: " + install_dir.string());
    TRY_STATUS(check_install_folder(install_dir));
    // Both temporary paths are siblings of the install folder, since a rename cannot cross file
    // systems. The process therefore needs write access to the parent. For /opt/app the archive
    // becomes /opt/.app.update- plus six random characters.
    const fs::path parent = install_dir.parent_path();
    const std::string stem = fmt::format(".{}", install_dir.filename().string());

    std::string archive_template = (parent / (stem + ".update-XXXXXX")).string();
    // mkostemp fills in the random characters in place, so the string is the real path only after
    // this call. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = mkostemp(archive_template.data(), O_CLOEXEC);
    if (fd < 0)
        return util::fail("no se pudo crear el archivo del paquete de la actualización: " +
                          errno_text(errno));
    ScopedPath archive(archive_template);
    // The result is kept and examined only after the close, so that a failed write does not leak
    // the descriptor.
    auto written = write_all(fd, package);
    const bool synced = written && ::fsync(fd) == 0;
    ::close(fd);
    TRY_STATUS(written);
    if (!synced)
        return util::fail("no se pudo escribir el paquete de la actualización: " +
                          errno_text(errno));

    std::string staging_template = (parent / (stem + ".new-XXXXXX")).string();
    if (mkdtemp(staging_template.data()) == nullptr) {
        return util::fail("no se pudo crear la carpeta de la actualización: " + errno_text(errno));
    }
    // The guard takes over only once the folder exists. Being declared later than the archive
    // guard, it is cleaned up first.
    ScopedPath staging(staging_template);
    // The install folder is readable by every user; mkdtemp makes it 0700.
    ::chmod(staging.path().c_str(), 0755);
    TRY_STATUS(unpack(archive.path(), staging.path()));

    const fs::path new_program = staging.path() / std::string(program);
    // lstat does not follow links, so a symbolic link with the program's name is refused. The file
    // must be regular and executable by its owner.
    struct stat info {};
    if (::lstat(new_program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0) {
        return util::fail(
            fmt::format("el paquete de la actualización no contiene el programa `{}`", program));
    }
    // A new copy without the marker would be refused as an install folder at the next update.
    if (!check_install_folder(staging.path()))
        return util::fail("el paquete de la actualización no contiene la marca de instalación");
    // The exchange swaps both names in one atomic step, so the install path exists at every
    // moment, with either the old or the new content. Both folders have to exist for it.
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, install_dir.c_str(),
                    RENAME_EXCHANGE) != 0) {
        return util::fail("no se pudo poner la actualización en su sitio: " + errno_text(errno));
    }
    // The staging path now holds the old copy, which the guard removes.
    return {};
}

}  // namespace shell::updater
