#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// Every call that can fail reports it the same way, and is asked the same
// way: ok() when it succeeded, failed() when it did not. A call that gives
// nothing back on success returns Error: nothing, or the failure. A call that
// gives a value back returns Result<T>: the value, or the failure, and reads
// as true when it holds the value. The texts are the ones the run's fatal
// lines show. failure() and error() may be asked of a failed call only.
//
// What stays outside these two, and why:
// - net/socket.h speaks the system's own codes (an errno, a Winsock error):
//   it is the platform seam, and its callers turn a code into a text where
//   they know what was being done.
// - initialiser/options.cpp ends a run itself for help and usage errors,
//   with the exit codes the operator's scripts expect, rather than failing.
// - The waits below an exchange (net/socket_wait.h, mysql/internal/exchange.cpp)
//   answer false or nothing when their deadline passes: the exchange that
//   waits knows what timed out and names it in its own failure.
// - mysql/internal/session_pool.h's Used<T> pairs a call's outcome with what the call
//   left of its session, which the pool needs and the caller never sees.
struct Failure {
    // Most callers only pass a failure on; these few must tell apart where
    // in the exchange it happened, as their fatal lines differ.
    enum class Kind {
        call,      // the call itself failed
        rows,      // the statement ran, but its rows could not be read to the end
        unparsed,  // the server could not read a text of statements, so ran none
        timedOut,  // the exchange's deadline passed with the peer mid-exchange
    };

    std::string text;
    Kind kind = Kind::call;
    // Of statements sent together: those that completed, from the first on.
    std::size_t done = 0;
};

template <typename T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    bool failed() const { return !ok(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Failure& failure() const { return std::get<1>(state_); }
    const std::string& error() const { return failure().text; }

private:
    std::variant<T, Failure> state_;
};

class Error {
public:
    // Written out, so that a success made by 'return {}' only marks the
    // failure absent instead of zeroing the whole object first.
    Error() noexcept {}
    Error(Failure failure) : failure_(std::move(failure)) {}
    Error(std::string text) : failure_(Failure{std::move(text)}) {}
    Error(const char* text) : failure_(Failure{text}) {}

    // Deliberately no conversion to bool: an Error that is "true" on success
    // read backwards wherever it was tested.
    bool ok() const { return !failure_; }
    bool failed() const { return failure_.has_value(); }
    const Failure& failure() const { return *failure_; }
    const std::string& error() const { return failure_->text; }

private:
    std::optional<Failure> failure_;
};
