#pragma once
// Large answers on their way to the page. Inside an evaluated script an
// answer travels as a JS string literal: escaped here, read by the page's
// script parser and then parsed again as JSON. Above kInlineAnswerBytes a
// successful answer is instead held here under a one-time random token and
// the page is told to fetch it from our own scheme, at
// app://localhost + kAnswerPathPrefix + token + "/" + part, and to parse it
// once. The body is cut into kAnswerParts parts fetched side by side: WebKit
// reads a scheme answer 8 KiB at a time, one round of its loop each, so
// parallel reads finish sooner. Each part is handed out once; the answer is
// forgotten when its last part has gone.
//
// A large answer that is a table (an object whose "rows" member is a list of
// equally long lists of texts and nulls, as a query's result is) is held in
// its table form instead (table_form below): the page reads each cell from
// it when it is needed, and never parses the rows.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::answers {

// Answers up to this size still travel inside the script.
inline constexpr std::size_t kInlineAnswerBytes = std::size_t{1} << 20;
// Answers the page never fetched (a page that went away, a call settled by
// other means) must not pile up: above this many held bytes the oldest go.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{512} << 20;
inline constexpr std::size_t kAnswerParts = 4;

// The reserved request path of held answers; nothing of the front end is
// served below it.
inline constexpr std::string_view kAnswerPathPrefix = "/.bridge/answer/";
inline constexpr std::size_t kTokenBytes = 16;  // 32 lower-case hex digits

// The table form of a JSON answer, all numbers little-endian:
//   "TQT1", u32 head size, head, padding to 4 bytes,
//   u32 row count, u32 column count, then for each column:
//     u32 size of its texts,
//     u32 end offset of each row's text in the column's texts (row count of them),
//     the null bits (bit r % 8 of byte r / 8 set for a null), padding to 4,
//     the column's texts in UTF-8, one after the other, padding to 4.
// The head is the answer's JSON text with the rows' list replaced by null,
// in its place, so that every other member keeps its text and its order.
inline constexpr std::string_view kTableMagic = "TQT1";

// The table form of `json`, or nothing when the text is not such a table
// (then it travels as JSON): a "rows" member that is not a list of lists,
// rows of different lengths, a cell that is neither a string nor null, a
// string the page would not read as well-formed text (a lone surrogate), a
// column too large for its offsets, or any text that is not JSON.
std::optional<std::string> table_form(std::string_view json);

// A new token from the system's cryptographic random source; nothing when
// the source fails.
std::optional<std::string> new_token();

// True for every path below the reserved prefix, well-formed or not: such a
// request is never answered with the front end's page.
bool is_answer_path(std::string_view path);

struct PartAddress {
    std::string_view token;
    std::size_t part = 0;
};

// The token and part of a path that is exactly the prefix, a well-formed
// token, "/" and a part number below kAnswerParts.
std::optional<PartAddress> parse_answer_path(std::string_view path);

// Bytes [offset, offset + size) of a held body, which lives as long as any
// of its slices.
struct Slice {
    std::shared_ptr<const std::string> body;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string_view bytes() const { return std::string_view(*body).substr(offset, size); }
};

// The held answers, oldest first. Not thread-safe: the shell uses it on its
// main thread only.
class HeldAnswers {
public:
    explicit HeldAnswers(std::size_t max_bytes = kMaxHeldBytes) : max_bytes_(max_bytes) {}

    // Keeps `body` under `token`; the oldest answers are dropped while more
    // than the maximum is held, though never the one just added.
    void hold(std::string token, std::string body);

    // Part `part` of the answer under `token`, never the same part twice;
    // the answer is forgotten once all its parts were taken. The parts of a
    // body of any size are kAnswerParts consecutive slices covering it (the
    // last ones may be empty).
    std::optional<Slice> take(std::string_view token, std::size_t part);

    void clear();
    std::size_t held_bytes() const { return bytes_; }
    std::size_t count() const { return entries_.size(); }

private:
    struct Entry {
        std::string token;
        std::shared_ptr<const std::string> body;
        std::vector<bool> taken;
    };
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace shell::answers
