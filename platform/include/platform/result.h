// Result values: errors that reach users travel as values carrying their
// display text, never as exceptions across module lines.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// An error with the text a user may see (`message`) and, for the few places
// that print a diagnostic form, a debug description (`debug`, defaults to the
// message).
struct Error {
    std::string message;
    std::string debug;

    Error() = default;
    explicit Error(std::string text) : message(text), debug(std::move(text)) {}
    Error(std::string text, std::string debug_form) : message(std::move(text)), debug(std::move(debug_form)) {}

    const std::string& display() const { return message; }
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error&& take_error() {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return error_;
    }
    Error&& take_error() {
        assert(failed_);
        return std::move(error_);
    }

private:
    Error error_;
    bool failed_ = false;
};

inline Result<void> success() { return {}; }

}  // namespace platform
