// The backup service's address: the check of a configured base address, and
// the encoding of an id as one path segment.
//
// Input: up to the first line feed, the configured address; the rest, the id.
// Properties:
//  - the base address never ends with "/", and is either the default or the
//    trimmed configured text without its trailing "/";
//  - a base address other than the default begins with "https://" (any
//    case), its authority is not empty and holds none of the characters
//    parsers read differently, and the host before any ":" is the service's
//    domain or a name under it, the host libcurl reads in any letter case;
//  - every address built on the base (a fixed path, and a path holding the
//    id's segment) has, for libcurl, which connects, a host that is the
//    service's domain or a name under it;
//  - the segment holds only unreserved characters and "%XX" escapes (upper
//    case), is neither "." nor "..", and decodes back to the id;
//  - on the default base, libcurl reads the path with the segment exactly
//    as built: no id reaches another path.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud.h"
#include "fuzz/fuzz_check.h"
#include "http/http.h"
#include "util/text.h"

namespace {

constexpr std::string_view kScheme = "https://";

bool is_service_host(std::string_view host) {
    const std::string domain = util::to_lower_ascii(TESSAROND_SERVICE_DOMAIN);
    const std::string lower = util::to_lower_ascii(host);
    return lower == domain || (lower.size() > domain.size() + 1 && lower.ends_with("." + domain));
}

std::optional<std::string> curl_part(const std::string& url, CURLUPart part) {
    struct UrlFree {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::string out(raw);
    curl_free(raw);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The segment's bytes, or nothing when it holds anything but unreserved
// characters and upper-case escapes.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            if (!is_unreserved(segment[i])) return std::nullopt;
            out.push_back(segment[i]);
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int high = hex_value(segment[i + 1]);
        const int low = hex_value(segment[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    const std::size_t newline = input.find('\n');
    const std::string_view configured = input.substr(0, newline);
    const std::string_view id =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const std::string fallback = cloud::base_url_from(std::nullopt);
    const std::string base = cloud::base_url_from(configured);
    FUZZ_CHECK(!base.ends_with('/'), "base {} for {}", fuzz::shown(base), fuzz::shown(configured));
    if (base != fallback) {
        std::string_view trimmed = util::trim_unicode(configured);
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        FUZZ_CHECK(base == trimmed, "base {} for {}", fuzz::shown(base), fuzz::shown(configured));
        FUZZ_CHECK(
            util::to_lower_ascii(std::string_view(base).substr(0, kScheme.size())) == kScheme,
            "scheme of {}", fuzz::shown(base));
        const std::string_view rest = std::string_view(base).substr(kScheme.size());
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        for (const char c : authority) {
            const auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(c != '\\' && c != '@' && c != '%' && u > 0x20 && u != 0x7f,
                       "authority of {}", fuzz::shown(base));
        }
        const std::string_view host = authority.substr(0, authority.find(':'));
        FUZZ_CHECK(is_service_host(host), "host of {}", fuzz::shown(base));
        const auto curl_host = http::url_host(base);
        FUZZ_CHECK(curl_host && util::to_lower_ascii(*curl_host) == util::to_lower_ascii(host),
                   "libcurl reads the host of {} as {}", fuzz::shown(base),
                   curl_host ? fuzz::shown(*curl_host) : "none");
    }

    const std::string segment = cloud::path_segment(id);
    FUZZ_CHECK(segment != "." && segment != "..", "segment {}", fuzz::shown(segment));
    const auto decoded = decode_segment(segment);
    FUZZ_CHECK(decoded && *decoded == id, "segment {} of {}", fuzz::shown(segment),
               fuzz::shown(id));

    const std::string details = "/api/config/database/" + segment + "/details";
    for (const std::string& url : {base + "/api/v2/me", base + details}) {
        const auto host = http::url_host(url);
        FUZZ_CHECK(host && is_service_host(*host), "libcurl's host of {}: {}", fuzz::shown(url),
                   host ? fuzz::shown(*host) : "none");
    }
    const auto path = curl_part(fallback + details, CURLUPART_PATH);
    FUZZ_CHECK(path && *path == details, "libcurl's path of {}: {}", fuzz::shown(details),
               path ? fuzz::shown(*path) : "none");
    return 0;
}
