#pragma once
// Reading a script one statement at a time, by the rules of split.h, so that
// a runner holds one statement while it runs it and never the whole list:
// from a text held by the caller, or from bytes read block by block (a file
// to import), where what is held is the statement being read plus a block.
//
// The bytes are read as they are: a script need not be UTF-8, since every
// byte that ends or opens a statement, a text, a name or a comment is ASCII
// and no byte of a longer UTF-8 sequence is.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "sql/split.h"
#include "util/result.h"

namespace sql {

// Fills the start of `buffer` with the next bytes of a script: how many were
// written, 0 at its end.
using ReadBlock = std::function<util::Result<std::size_t>(std::span<char> buffer)>;

// One pass over a script. A failure ends the reading: the bytes could not be
// read, or the script holds what its engine's client refuses (the message
// names the line).
class StatementReader {
public:
    // `script` must outlive the reader. `first_line` is the line the script's
    // first line has in the text it was taken from (a selection of an editor).
    StatementReader(std::string_view script, Dialect dialect, std::size_t first_line = 1);
    StatementReader(ReadBlock read, Dialect dialect, std::size_t first_line = 1);
    StatementReader(StatementReader&&) noexcept;
    StatementReader& operator=(StatementReader&&) noexcept;
    ~StatementReader();

    // The next statement, with its line; nothing once the script has ended.
    util::Result<std::optional<ScriptStatement>> next();

    // The statements left, counted without copying their text.
    util::Result<std::size_t> count_rest();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The statements of a script as a runner takes them: one at a time, and
// their number (for the failure text "de {n}") by a pass of its own.
class StatementStream {
public:
    virtual ~StatementStream() = default;
    virtual util::Result<std::optional<ScriptStatement>> next() = 0;
    // How many statements the whole script holds, whatever next() has read
    // so far. It reads the whole script, so a script its client refuses
    // fails here before anything is run.
    virtual util::Result<std::size_t> count() = 0;
    // A new stream of the same statements from the first.
    virtual std::unique_ptr<StatementStream> again() const = 0;
};

// A text's statements. The text must outlive the stream.
class TextStatements final : public StatementStream {
public:
    TextStatements(std::string_view script, Dialect dialect, std::size_t first_line = 1);
    util::Result<std::optional<ScriptStatement>> next() override;
    util::Result<std::size_t> count() override;
    std::unique_ptr<StatementStream> again() const override;

private:
    std::string_view script_;
    Dialect dialect_;
    std::size_t first_line_;
    StatementReader reader_;
    std::optional<std::size_t> count_;
};

// The statements of bytes read in blocks. `open` starts a new read of the
// same bytes from their beginning; count() reads them once more.
class BlockStatements final : public StatementStream {
public:
    using Open = std::function<util::Result<ReadBlock>()>;
    BlockStatements(Open open, Dialect dialect, std::size_t first_line = 1);
    util::Result<std::optional<ScriptStatement>> next() override;
    util::Result<std::size_t> count() override;
    std::unique_ptr<StatementStream> again() const override;

private:
    Open open_;
    Dialect dialect_;
    std::size_t first_line_;
    std::optional<StatementReader> reader_;
    std::optional<std::size_t> count_;
};

}  // namespace sql
