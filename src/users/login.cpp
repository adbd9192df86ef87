/*
 * Turns what a server stores about an account into an AccountLogin, and from that builds the
 * statement for a new password or the list of things a copy would lose. The login comes either
 * from MariaDB's JSON or from a mysql.user row, and the later steps do not care which. For the
 * list, each SHOW GRANTS line is cut into tokens and its privileges and target are weighed against
 * the catalogue; the login then adds its own labels. The functions keep no state between calls, so
 * the caller has to read the login and the grant lines first and pass them in.
 */
#include "users/login.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "users/statements.h"
#include "util/text.h"

namespace users {
namespace {

// Serves twice: as the method added to a MariaDB account that has no password method, and as the
// login that not_carried regards as ordinary.
constexpr std::string_view kNativePassword = "mysql_native_password";

// The method as an identifier between backticks.
std::string method_name(std::string_view plugin) {
    return fmt::format("`{}`", quote_database_name(plugin));
}

// Keeps the order in which labels were first found, so ten table grants still give one "permisos
// de tabla".
void add_once(std::vector<std::string>& out, std::string label) {
    if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(std::move(label));
}

// A missing key and a value that is not a string both give "", so odd JSON does not make get
// throw.
std::string text_of(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// A number that is not 0: "5.000000" yes, "0.000000" and "" no.
bool nonzero_number(std::string_view text) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // When end has not moved no number was read, as with empty text.
    return end != copy.c_str() && value != 0;
}

// ---------------------------------------------------------------------------
// The words of a SHOW GRANTS line: quoted names and texts are one token each,
// so that nothing inside them is taken for a keyword.

struct Token {
    enum Kind { Word, Quoted, Punct } kind;
    std::string text;  // a word in upper case; a quoted token as written
};

// Cuts GRANT SELECT ON `a`.* TO `u`@`%` into the words GRANT, SELECT, ON and TO, the quoted `a`,
// `u` and `%`, and the marks . * and @. A database called `TO` therefore stays a quoted token and
// cannot end a list or a target.
std::vector<Token> tokens_of(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '`' || c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < line.size()) {
                // A backslash escapes the next character in '…' and "…" texts, but is an ordinary
                // character between backticks. A doubled quote, tested next, stays inside the
                // token in all three.
                if (c != '`' && line[j] == '\\' && j + 1 < line.size()) {
                    j += 2;
                } else if (line[j] == c && j + 1 < line.size() && line[j + 1] == c) {
                    j += 2;
                } else if (line[j] == c) {
                    break;
                } else {
                    ++j;
                }
            }
            // If the closing quote is missing, j stops at the end of the line and the clamp makes
            // the rest of the line one token.
            const std::size_t end = std::min(j + 1, line.size());
            out.push_back({Token::Quoted, std::string(line.substr(i, end - i))});
            i = end;
        } else if (c == '(' || c == ')' || c == ',' || c == '.' || c == '@' || c == '*') {
            out.push_back({Token::Punct, std::string(1, c)});
            ++i;
        } else {
            // The characters that end a word are the same ones the branches above handle. The two
            // lists must stay equal: a character that ends words but has no branch would give an
            // empty word, and i would stop advancing.
            std::size_t j = i;
            while (j < line.size() &&
                   std::string_view(" \t\n\r`'\"(),.@*").find(line[j]) == std::string_view::npos) {
                ++j;
            }
            out.push_back({Token::Word, util::to_upper_ascii(line.substr(i, j - i))});
            i = j;
        }
    }
    return out;
}

// The word must be given in upper case, because tokens_of stores words that way.
bool is_word(const Token& token, std::string_view word) {
    return token.kind == Token::Word && token.text == word;
}

// One privilege of a GRANT's list: its words, and whether it names columns.
struct ListedPrivilege {
    std::string name;
    bool columns = false;
};

// At the global level any catalogue entry counts; at the database level the entry must also be
// marked as valid there.
bool in_catalogue(std::string_view name, Level level) {
    const auto catalogue = privilege_catalogue();
    return std::any_of(catalogue.begin(), catalogue.end(), [&](const CataloguePrivilege& p) {
        return p.name == name && (level == Level::Global || p.database_level);
    });
}

// What one GRANT line holds that the form does not carry.
void grant_line_not_carried(const std::vector<Token>& tokens, bool mariadb,
                            std::vector<std::string>& out) {
    // Starts with one empty entry, and each comma outside parentheses opens another. Reading
    // begins at 1 because token 0 is the word GRANT.
    std::vector<ListedPrivilege> listed(1);
    std::size_t i = 1;
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        // ON ends a privilege list. Meeting TO first means the line has no target, which is how a
        // role grant looks.
        if (depth == 0 && (is_word(token, "ON") || is_word(token, "TO"))) break;
        // The depth keeps column lists out of the names: SELECT (a, b), INSERT gives two entries,
        // SELECT with columns set and INSERT without, because the comma between a and b sits at
        // depth 1.
        if (token.kind == Token::Punct && token.text == "(") {
            ++depth;
            listed.back().columns = true;
        } else if (token.kind == Token::Punct && token.text == ")") {
            --depth;
        } else if (depth == 0 && token.kind == Token::Punct && token.text == ",") {
            listed.emplace_back();
        } else if (depth == 0 && token.kind == Token::Word) {
            // Names of several words are rebuilt with single spaces, LOCK and TABLES into "LOCK
            // TABLES", so that they compare equal to catalogue names.
            std::string& name = listed.back().name;
            name += name.empty() ? token.text : " " + token.text;
        }
    }
    // Neither ON nor TO was found, so the line is not understood as a grant and adds no label.
    if (i >= tokens.size()) return;
    if (is_word(tokens[i], "TO")) {
        add_once(out, "roles");  // GRANT `role` TO account
        return;
    }
    // Must come before the target is read, since PROXY names an account after ON and would
    // otherwise be taken for a table grant.
    if (listed.size() == 1 && listed.front().name == "PROXY") {
        add_once(out, "PROXY");
        return;
    }
    ++i;
    if (i < tokens.size() && (is_word(tokens[i], "PROCEDURE") || is_word(tokens[i], "FUNCTION") ||
                              is_word(tokens[i], "PACKAGE"))) {
        add_once(out, "permisos de rutina");
        return;
    }
    // The target: *.*, `db`.* or a table.
    std::vector<const Token*> target;
    // Stops at TO, so the account and any clause after it, such as WITH GRANT OPTION, are not
    // examined here.
    for (; i < tokens.size() && !is_word(tokens[i], "TO"); ++i) target.push_back(&tokens[i]);
    const auto star = [](const Token* token) {
        return token->kind == Token::Punct && token->text == "*";
    };
    // Both *.* and `db`.* are three tokens ending in a star, while `db`.`t` ends in a quoted name.
    // A table really named * would be quoted, so star does not match it.
    const bool on_database = target.size() == 3 && star(target[2]);
    if (!on_database) {
        // Each privilege is judged on its own: SELECT (a), INSERT on one table yields both the
        // column label and the table label.
        for (const ListedPrivilege& privilege : listed) {
            add_once(out, privilege.columns ? "permisos de columna" : "permisos de tabla");
        }
        return;
    }
    const Level level = star(target[0]) ? Level::Global : Level::Database;
    for (const ListedPrivilege& privilege : listed) {
        // USAGE stands for no privilege at all, and catalogue privileges are ones the form can
        // copy, so neither is reported.
        if (privilege.name.empty() || privilege.name == "USAGE" ||
            in_catalogue(privilege.name, level)) {
            continue;
        }
        if (privilege.name == "ALL PRIVILEGES" || privilege.name == "ALL") {
            // MySQL's database level has the catalogue's privileges and no
            // more; MariaDB's adds DELETE HISTORY, its global level more.
            if (level == Level::Database && !mariadb) continue;
            add_once(out, "parte de ALL PRIVILEGES");
            continue;
        }
        // Whatever is left is a privilege outside the catalogue for this level, reported under the
        // server's own name.
        add_once(out, privilege.name);
    }
}

}  // namespace

std::optional<AccountLogin> login_from_global_priv(std::string_view priv) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // ends in nullopt like any other unexpected text.
    const nlohmann::json json = nlohmann::json::parse(priv, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    AccountLogin login;
    login.mariadb = true;
    const LoginMethod first{text_of(json, "plugin"), text_of(json, "authentication_string")};
    // auth_or lists every method in order, with {} where the first one
    // (kept at the top level) stands.
    auto alternatives = json.find("auth_or");
    bool placed = false;
    if (alternatives != json.end() && alternatives->is_array()) {
        // For example, a top-level ed25519 with auth_or [{"plugin":"unix_socket"}, {}] gives
        // unix_socket first and ed25519 second.
        for (const nlohmann::json& method : *alternatives) {
            if (!method.is_object()) continue;
            if (method.empty()) {
                login.methods.push_back(first);
                placed = true;
            } else {
                login.methods.push_back(
                    {text_of(method, "plugin"), text_of(method, "authentication_string")});
            }
        }
    }
    // Covers accounts without auth_or, and lists without the {} mark, where the top-level method
    // goes last. With no plugin name there is nothing to add.
    if (!placed && !first.plugin.empty()) login.methods.push_back(first);

    // Absent keys and values that are not JSON numbers both give nullopt, so the tests below can
    // tell a stored 0 from no value.
    const auto number = [&](const char* key) -> std::optional<double> {
        auto found = json.find(key);
        if (found == json.end() || !found->is_number()) return std::nullopt;
        return found->get<double>();
    };
    auto locked = json.find("account_locked");
    login.locked = locked != json.end() && locked->is_boolean() && locked->get<bool>();
    // A password expired now has 0 as its change time; a lifetime of the
    // account's own is 0 (never) or more days, -1 the server's default.
    const std::optional<double> changed = number("password_last_changed");
    const std::optional<double> lifetime = number("password_lifetime");
    login.password_expire = (changed && *changed == 0) || (lifetime && *lifetime >= 0);
    const std::optional<double> statement_time = number("max_statement_time");
    login.statement_time = statement_time && *statement_time != 0;
    return login;
}

AccountLogin login_from_user_row(const mysql_driver::MysqlRow& row, bool mariadb) {
    AccountLogin login;
    login.mariadb = mariadb;
    const std::string plugin = mysql_row_named_text(row, "plugin");
    // A row without a plugin name leaves the methods empty, which password_statement and
    // not_carried both accept.
    if (!plugin.empty()) {
        login.methods.push_back({plugin, mysql_row_named_text(row, "authentication_string")});
    }
    const auto yes = [&](std::string_view column) {
        return util::to_upper_ascii(mysql_row_named_text(row, column)) == "Y";
    };
    login.locked = yes("account_locked");
    // Any text in password_lifetime counts, "0" included, because it shows that the account has a
    // lifetime setting of its own.
    login.password_expire =
        yes("password_expired") || !mysql_row_named_text(row, "password_lifetime").empty();
    login.statement_time = nonzero_number(mysql_row_named_text(row, "max_statement_time"));
    return login;
}

// The match is exact, and a method not listed, such as unix_socket, counts as one without a
// password. password_statement relies on this to decide which methods get the new secret.
bool is_password_method(std::string_view plugin) {
    constexpr std::string_view kPasswordMethods[] = {
        "mysql_native_password", "mysql_old_password", "ed25519", "parsec",
        "caching_sha2_password", "sha256_password",
    };
    return std::find(std::begin(kPasswordMethods), std::end(kPasswordMethods), plugin) !=
           std::end(kPasswordMethods);
}

// The account goes into the SQL as it stands, so it must arrive already quoted, while the password
// is quoted here.
util::Result<std::string> password_statement(std::string_view account, const AccountLogin& login,
                                             std::string_view password) {
    const std::string secret = quoted_password(password);
    if (!login.mariadb) {
        // With no known plugin the server chooses the method. Otherwise the current one is named,
        // so that changing the password does not also change how the account logs in.
        const std::string plugin = login.methods.empty() ? "" : login.methods.front().plugin;
        if (plugin.empty()) return fmt::format("ALTER USER {} IDENTIFIED BY {}", account, secret);
        if (!is_password_method(plugin)) {
            return util::fail(fmt::format(
                "La cuenta entra con {}, que no usa contraseña, y MySQL no admite otro método "
                "a su lado",
                plugin));
        }
        return fmt::format("ALTER USER {} IDENTIFIED WITH {} BY {}", account, method_name(plugin),
                           secret);
    }
    std::vector<std::string> methods;
    bool has_password = false;
    // IDENTIFIED VIA replaces the whole list, so every method has to be written back or it would
    // be lost. unix_socket followed by ed25519 becomes `unix_socket` OR `ed25519` USING
    // PASSWORD('…'), in the same order.
    for (const LoginMethod& method : login.methods) {
        if (is_password_method(method.plugin)) {
            has_password = true;
            methods.push_back(
                fmt::format("{} USING PASSWORD({})", method_name(method.plugin), secret));
        } else if (method.authentication.empty()) {
            methods.push_back(method_name(method.plugin));
        } else {
            // The stored text is repeated without PASSWORD(), which would hash it again.
            methods.push_back(fmt::format("{} USING {}", method_name(method.plugin),
                                          quoted_password(method.authentication)));
        }
    }
    // Appended last, so the methods the account already had are tried first. This also keeps the
    // list from being empty when no method was known.
    if (!has_password) {
        methods.push_back(
            fmt::format("{} USING PASSWORD({})", method_name(kNativePassword), secret));
    }
    return fmt::format("ALTER USER {} IDENTIFIED VIA {}", account, fmt::join(methods, " OR "));
}

std::vector<std::string> not_carried(const std::vector<std::string>& grant_lines,
                                     const AccountLogin& login) {
    std::vector<std::string> out;
    // The first word decides what a line is; a line starting with anything other than the forms
    // tested here adds nothing.
    for (const std::string& line : grant_lines) {
        const std::vector<Token> tokens = tokens_of(line);
        if (tokens.empty()) continue;
        if (is_word(tokens[0], "GRANT")) {
            grant_line_not_carried(tokens, login.mariadb, out);
        } else if (is_word(tokens[0], "REVOKE")) {
            add_once(out, "revocaciones parciales");
        } else if (tokens.size() >= 3 && is_word(tokens[0], "SET") &&
                   is_word(tokens[1], "DEFAULT") && is_word(tokens[2], "ROLE")) {
            add_once(out, "rol por defecto");
        }
    }
    // A copy logs in by what CREATE USER … IDENTIFIED BY gives: MariaDB's
    // mysql_native_password, one of MySQL's two defaults.
    const bool plain =
        login.methods.empty() ||
        (login.methods.size() == 1 &&
         (login.methods.front().plugin == kNativePassword ||
          (!login.mariadb && login.methods.front().plugin == "caching_sha2_password")));
    // Names all the methods in one label, for instance "método de acceso unix_socket OR ed25519",
    // because a second method alone is enough to make the login differ from a copy's.
    if (!plain) {
        std::vector<std::string> names;
        for (const LoginMethod& method : login.methods) names.push_back(method.plugin);
        add_once(out, fmt::format("método de acceso {}", fmt::join(names, " OR ")));
    }
    if (login.statement_time) add_once(out, "MAX_STATEMENT_TIME");
    if (login.locked) add_once(out, "ACCOUNT LOCK");
    if (login.password_expire) add_once(out, "PASSWORD EXPIRE");
    return out;
}

}  // namespace users
