#pragma once

// What a parser of a file kept beside a target gives: the value it read, or
// why the bytes are not a file of that kind (a refusal), never a guess.

#include <optional>
#include <string>
#include <utility>

namespace tovrane {

template <class T> class Parsed {
public:
    Parsed(T value) : value_(std::move(value)) {}
    static Parsed refused(std::string why) { return Parsed(std::move(why), 0); }

    explicit operator bool() const { return value_.has_value(); }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return &*value_; }
    // Why the bytes were refused; empty for a value.
    const std::string& refusal() const { return refusal_; }
    // The value, or nothing for a refusal.
    std::optional<T> value() const { return value_; }

private:
    Parsed(std::string why, int) : refusal_(std::move(why)) {}

    std::optional<T> value_;
    std::string refusal_;
};

} // namespace tovrane
