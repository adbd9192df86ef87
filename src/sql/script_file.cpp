#include "sql/script_file.h"

#include <algorithm>

#include "util/text.h"

namespace sql {
namespace {

std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The line "\." that ends the data of COPY ... FROM stdin, also before CR LF.
bool ends_data(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line == "\\.";
}

}  // namespace

ScriptFileReader::ScriptFileReader(ReadBlock read, Dialect dialect, bool psql_lines,
                                   std::size_t block_bytes)
    : read_(std::move(read)),
      dialect_(dialect),
      psql_lines_(psql_lines),
      block_bytes_(std::max<std::size_t>(block_bytes, 1)) {}

util::Result<bool> ScriptFileReader::read_more() {
    if (eof_) return false;
    // What was already handed out is let go before the buffer grows.
    buffer_.erase(0, scan_);
    scan_ = 0;
    pending_.clear();
    taken_ = 0;
    last_.reset();
    const std::size_t held = buffer_.size();
    const std::size_t wanted = std::max(block_bytes_, held);
    buffer_.resize(held + wanted);
    std::size_t got = 0;
    while (got < wanted) {
        auto read = read_(std::span<char>(buffer_.data() + held + got, wanted - got));
        if (!read) {
            buffer_.resize(held + got);
            return std::unexpected(std::move(read).error());
        }
        if (*read == 0) {
            eof_ = true;
            break;
        }
        got += *read;
    }
    buffer_.resize(held + got);
    bytes_read_ += got;
    if (first_block_ && (buffer_.size() >= 3 || eof_)) {
        first_block_ = false;
        // An editor's byte-order mark is no part of the first statement.
        if (std::string_view(buffer_).starts_with("\xEF\xBB\xBF")) scan_ = 3;
    }
    return true;
}

util::Status ScriptFileReader::split_more() {
    pending_.clear();
    taken_ = 0;
    std::size_t piece_end = buffer_.size();
    if (!eof_) {
        // A piece ends with a line end, so that no word, quote pair or
        // DELIMITER line is cut in two.
        const std::size_t newline = buffer_.rfind('\n');
        if (newline == std::string::npos || newline < scan_) return {};
        piece_end = newline + 1;
    }
    if (piece_end <= scan_) return {};
    const std::string_view piece(buffer_.data() + scan_, piece_end - scan_);
    CompleteStatements done = split_complete_statements(piece, dialect_, delimiter_, line_start_,
                                                        eof_ && piece_end == buffer_.size());
    std::size_t counted_to = 0;
    std::size_t line = line_;
    for (std::size_t i = 0; i < done.statements.size(); ++i) {
        const std::size_t end = done.ends[i];
        line += count_lines(piece.substr(counted_to, end - counted_to));
        counted_to = end;
        ScriptStatement statement = std::move(done.statements[i]);
        statement.line += line_ - 1;
        pending_.push_back(Pending{std::move(statement), scan_ + end, line});
    }
    if (done.consumed > 0) {
        line_ += count_lines(piece.substr(0, done.consumed));
        line_start_ = piece[done.consumed - 1] == '\n';
        scan_ += done.consumed;
    }
    delimiter_ = std::move(done.delimiter);
    return {};
}

util::Result<std::optional<ScriptItem>> ScriptFileReader::next() {
    if (in_data_) {
        // The data of the statement before was not read: it is no statement.
        for (;;) {
            TRY_ASSIGN(std::string_view data, next_data());
            if (data.empty()) break;
        }
    }
    data_may_start_ = false;
    for (;;) {
        if (taken_ < pending_.size()) {
            Pending taken = std::move(pending_[taken_++]);
            if (psql_lines_) {
                const std::string_view text = taken.statement.text;
                const std::string_view code = skip_leading_comments(text, Dialect::postgres);
                if (code.starts_with('\\')) {
                    const std::size_t newline = code.find('\n');
                    std::string_view command = code.substr(0, newline);
                    if (command.ends_with('\r')) command.remove_suffix(1);
                    ScriptItem meta{ScriptStatement{std::string(command), taken.statement.line},
                                    true};
                    if (newline != std::string_view::npos) {
                        const std::string_view after = code.substr(newline + 1);
                        const std::string_view rest = util::trim_unicode(after);
                        const std::string_view rest_code =
                            skip_leading_comments(rest, Dialect::postgres);
                        if (!rest_code.empty()) {
                            const std::size_t rest_line =
                                taken.statement.line + 1 +
                                count_lines(after.substr(
                                    0, static_cast<std::size_t>(rest_code.data() - after.data())));
                            // The statement that follows the line is handed
                            // out next.
                            pending_[--taken_] = Pending{ScriptStatement{std::string(rest), 0},
                                                         taken.end, taken.end_line};
                            pending_[taken_].statement.line = rest_line;
                        }
                    }
                    return meta;
                }
            }
            ScriptItem item{taken.statement, false};
            last_ = std::move(taken);
            data_may_start_ = true;
            return item;
        }
        if (eof_ && scan_ >= buffer_.size()) return std::nullopt;
        TRY_STATUS(split_more());
        if (!pending_.empty()) continue;
        if (eof_) return std::nullopt;
        TRY_STATUS(read_more());
    }
}

void ScriptFileReader::start_data() {
    pending_.clear();
    taken_ = 0;
    scan_ = last_ ? last_->end : scan_;
    line_ = last_ ? last_->end_line : line_;
    last_.reset();
    in_data_ = true;
    skip_line_ = true;
}

util::Result<std::string_view> ScriptFileReader::next_data() {
    if (data_may_start_) {
        data_may_start_ = false;
        start_data();
    }
    if (!in_data_) return std::string_view();
    for (;;) {
        if (skip_line_) {
            const std::size_t newline = buffer_.find('\n', scan_);
            if (newline != std::string::npos) {
                scan_ = newline + 1;
                ++line_;
                skip_line_ = false;
            } else if (eof_) {
                scan_ = buffer_.size();
                in_data_ = false;
                return std::string_view();
            } else {
                TRY_STATUS(read_more());
                continue;
            }
        }
        std::size_t pos = scan_;
        std::size_t lines = 0;
        for (;;) {
            const std::size_t newline = buffer_.find('\n', pos);
            const bool last_line = newline == std::string::npos;
            if (last_line && !eof_) break;
            const std::size_t line_end = last_line ? buffer_.size() : newline;
            if (last_line && pos == line_end) break;
            if (ends_data(std::string_view(buffer_).substr(pos, line_end - pos))) {
                const std::string_view data(buffer_.data() + scan_, pos - scan_);
                line_ += lines + (last_line ? 0 : 1);
                scan_ = last_line ? buffer_.size() : newline + 1;
                line_start_ = true;
                in_data_ = false;
                // The data before the end line is handed out first; the
                // next call answers the end.
                return data;
            }
            pos = last_line ? buffer_.size() : newline + 1;
            if (!last_line) ++lines;
            if (last_line) break;
        }
        if (pos > scan_) {
            const std::string_view data(buffer_.data() + scan_, pos - scan_);
            scan_ = pos;
            line_ += lines;
            return data;
        }
        if (eof_) {
            // The file ended without the end line: the data ends with it.
            in_data_ = false;
            return std::string_view();
        }
        TRY_STATUS(read_more());
    }
}

}  // namespace sql
