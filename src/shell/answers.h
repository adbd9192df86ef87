#pragma once
// Large answers on their way to the page. Inside an evaluated script an
// answer travels as a JS string literal: escaped here, read by the page's
// script parser and then parsed again as JSON. Above kInlineAnswerBytes a
// successful answer is instead pushed to the page as bytes, in pieces, each
// handed to a function of the page as its argument (shell/bridge.h), and
// read once. A page's fetch from our own scheme is no road for it: WebKit
// reads a scheme answer 8 KiB at a time and copies each piece between its
// processes through a mapping of its own, some fifteen megabytes a second.
//
// A query's large answer comes from its command in its table form
// (sql/query_result.h), which the page's calls ask for: the page reads each
// cell from it when it is needed, and never parses the rows.

#include <cstddef>

namespace shell::answers {

// Answers up to this size still travel inside the script.
inline constexpr std::size_t kInlineAnswerBytes = std::size_t{1} << 20;
// The bytes of a larger answer that one piece carries: a few milliseconds
// of the page's time to read (a multiple of 3, so that no piece but the
// last ends in base64 padding).
inline constexpr std::size_t kPieceBytes = std::size_t{3} << 20;

}  // namespace shell::answers
