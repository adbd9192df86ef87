#include "shell/answers.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/crypto.h"

namespace shell::answers {
namespace {

bool is_token(std::string_view text) {
    return text.size() == 2 * kTokenBytes && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::optional<std::string> new_token() {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (!platform::random_bytes(bytes)) return std::nullopt;
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string token;
    token.reserve(2 * kTokenBytes);
    for (std::uint8_t b : bytes) {
        token += kDigits[b >> 4];
        token += kDigits[b & 0xf];
    }
    return token;
}

bool is_answer_path(std::string_view path) { return path.starts_with(kAnswerPathPrefix); }

std::optional<PartAddress> parse_answer_path(std::string_view path) {
    static_assert(kAnswerParts <= 10, "part numbers are one digit");
    if (!is_answer_path(path)) return std::nullopt;
    path.remove_prefix(kAnswerPathPrefix.size());
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || !is_token(path.substr(0, slash))) return std::nullopt;
    const std::string_view part = path.substr(slash + 1);
    if (part.size() != 1 || part[0] < '0' ||
        static_cast<std::size_t>(part[0] - '0') >= kAnswerParts) {
        return std::nullopt;
    }
    return PartAddress{path.substr(0, slash), static_cast<std::size_t>(part[0] - '0')};
}

void HeldAnswers::hold(std::string token, std::string body) {
    bytes_ += body.size();
    entries_.push_back(Entry{std::move(token), std::make_shared<const std::string>(std::move(body)),
                             std::vector<bool>(kAnswerParts, false)});
    std::size_t drop = 0;
    while (bytes_ > max_bytes_ && drop + 1 < entries_.size()) {
        bytes_ -= entries_[drop].body->size();
        ++drop;
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<Slice> HeldAnswers::take(std::string_view token, std::size_t part) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.token == token; });
    if (it == entries_.end() || part >= kAnswerParts || it->taken[part]) return std::nullopt;
    it->taken[part] = true;
    const std::size_t size = it->body->size();
    const std::size_t each = (size + kAnswerParts - 1) / kAnswerParts;
    const std::size_t offset = std::min(size, part * each);
    Slice slice{it->body, offset, std::min(each, size - offset)};
    if (std::all_of(it->taken.begin(), it->taken.end(), [](bool t) { return t; })) {
        bytes_ -= size;
        entries_.erase(it);
    }
    return slice;
}

void HeldAnswers::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace shell::answers
