#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

// Every call that can fail reports it the same way. A call that gives nothing
// back on success returns Error: empty on success, else the failure's text.
// A call that gives a value back returns Result<T>: the value, or the text.
// The texts are the ones the run's fatal lines show.
using Error = std::optional<std::string>;

struct Failure {
    std::string text;
};

template <typename T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).text; }
    // The failure as an Error, for a caller that passes it on unchanged.
    Error failure() const { return *this ? Error() : Error(error()); }

private:
    std::variant<T, Failure> state_;
};
