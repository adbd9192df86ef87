/*
 * Builds the policy text for the pages and rewrites it. The base policy is plain text; to add
 * script hashes it is split into directives, changed in that form and joined again, so spacing is
 * normalised while the order of directives stays.
 */
#include "shell/csp.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "shell/context.h"

namespace shell {
namespace {

// Runs of blanks count as one separator, and blanks at either end yield no empty word.
std::vector<std::string> split_blank(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        size_t j = i;
        while (j < text.size() &&
               !(text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
            ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> parse_policy(
    std::string_view policy) {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    size_t start = 0;
    // The bound includes size() so that a text ending in ';' gives one last empty part, which is
    // skipped below. Without a final ';' the end is set to size() and the next start lies past it,
    // which ends the loop.
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_blank(policy.substr(start, end - start));
        if (!words.empty()) {
            std::string name = words.front();
            // Only the name is lowered, so that "Script-Src" is found as script-src; sources keep
            // their case because base64 hashes depend on it.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            words.erase(words.begin());
            directives.emplace_back(std::move(name), std::move(words));
        }
        start = end + 1;
    }
    return directives;
}

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes) {
    auto directives = parse_policy(policy);
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const auto& d) { return d.first == "script-src"; });
    // A script-src replaces default-src for scripts, so the new one must name 'self' itself or the
    // page's own script files would stop loading.
    if (script == directives.end()) {
        directives.emplace_back("script-src", std::vector<std::string>{"'self'"});
        script = std::prev(directives.end());
    }
    auto& sources = script->second;
    // With "script-src 'self' data:" and hashes h1 and h2 the result is "script-src 'self' h1 h2
    // data:;". An empty list has no first source to step over, so the hashes go at its end.
    const auto at = sources.empty() ? sources.end() : sources.begin() + 1;
    sources.insert(at, hashes.begin(), hashes.end());

    std::string out;
    for (const auto& [name, list] : directives) {
        if (!out.empty()) out += ' ';
        out += name;
        for (const auto& source : list) {
            out += ' ';
            out += source;
        }
        out += ';';
    }
    return out;
}

std::string base_content_security_policy() {
    const std::string site = std::string("https://") + TESSAROND_SERVICE_DOMAIN;
    const std::string subdomains = std::string("https://*.") + TESSAROND_SERVICE_DOMAIN;
    return "default-src 'self'; img-src 'self' asset: data: " + site + " " + subdomains +
           " https://" + TESSAROND_AVATAR_HOST + " https://" + TESSAROND_CHAT_IMAGE_HOST +
           "; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:; "
           "connect-src 'self' " +
           site + " " + subdomains + ";";
}

}  // namespace shell
