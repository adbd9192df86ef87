/*
 * Provides the error type and the early-return macros that carry failures up the call chain. A
 * function starts a failure with fail, and callers pass it on unchanged with TRY_STATUS or
 * TRY_ASSIGN, or wrap it as the cause of a new message.
 */
#pragma once
// Errors are values: every fallible operation returns Result<T>. Only the
// outermost message reaches the front end; causes are kept for diagnostics.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace util {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    // The cause sits behind a pointer because an Error cannot contain itself by value; copies of
    // an Error share one immutable chain.
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    // Null when there is no cause; otherwise valid only while some Error sharing that cause lives.
    const Error* cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

}  // namespace util

// Propagates the error of an expression of type Result<T>/Status.
#define TSQ_CONCAT_INNER(a, b) a##b
// The extra level lets __LINE__ expand to its number before ## pastes it.
#define TSQ_CONCAT(a, b) TSQ_CONCAT_INNER(a, b)
// The do/while makes this one statement, usable in an unbraced if.
#define TRY_STATUS(expr)                                                      \
    do {                                                                      \
        auto&& tsq_try_r = (expr);                                            \
        if (!tsq_try_r) return std::unexpected(std::move(tsq_try_r).error()); \
    } while (0)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)                       \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    lhs = std::move(*tmp)
// Expands to several statements, so it needs braces under an if; lhs may also be a declaration.
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(TSQ_CONCAT(tsq_try_, __LINE__), lhs, expr)
