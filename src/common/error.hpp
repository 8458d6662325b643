#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/system/error_code.hpp>

namespace velderhop {

// A user-facing failure: a short lower-case phrase. A wrapped error reads
// "<context>: <cause>" and keeps the cause for callers that inspect it.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    static Error wrap(std::string_view context, Error cause) {
        Error e(std::string(context) + ": " + cause.message_);
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    // The socket layer's failure as readable words.
    static Error fromSystem(const boost::system::error_code& ec);

    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }

    // Innermost error of the chain (itself when not wrapped).
    const Error& root() const noexcept { return cause_ ? cause_->root() : *this; }

    const boost::system::error_code& code() const noexcept { return code_; }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    boost::system::error_code code_;
};

// A value or an error, never both.
template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// An operation that yields no value: empty on success.
using Status = std::optional<Error>;

}  // namespace velderhop
