#pragma once
// Large answers on their way to the page. Inside an evaluated script an
// answer travels as a JS string literal: escaped here, read by the page's
// script parser and then parsed again as JSON. Above kInlineAnswerBytes a
// successful answer is instead pushed to the page as bytes, in pieces, each
// handed to a function of the page as its argument (shell/bridge.h), and
// read once. A page's fetch from our
// own scheme is no road for it: WebKit reads a scheme answer 8 KiB at a
// time and copies each piece between its processes through a mapping of its
// own, some fifteen megabytes a second.
//
// A large answer that is a table (an object whose "rows" member is a list of
// equally long lists of texts and nulls, as a query's result is) travels in
// its table form instead (table_form below): the page reads each cell from
// it when it is needed, and never parses the rows.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::answers {

// Answers up to this size still travel inside the script.
inline constexpr std::size_t kInlineAnswerBytes = std::size_t{1} << 20;
// The bytes of a larger answer that one piece carries: a few milliseconds
// of the page's time to read (a multiple of 3, so that no piece but the
// last ends in base64 padding).
inline constexpr std::size_t kPieceBytes = std::size_t{3} << 20;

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

}  // namespace shell::answers
