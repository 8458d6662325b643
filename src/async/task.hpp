#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>

namespace velderhop::async {

// The text of an escaped exception, for a log line.
std::string describe(std::exception_ptr error);

// The cancellation of a task (operation_aborted), which is no fault.
bool isCancellation(std::exception_ptr error);

// The completion of every task the program spawns: an exception that escaped
// the task is logged as "<prefix>: <what>" instead of ending the process
// (cancellation is not logged), then `atEnd` runs. `atEnd` also runs when the
// task is destroyed without completing, as when an operation's start throws
// and Asio drops the coroutine, so that counts of running tasks stay right.
class LogEscaped {
public:
    explicit LogEscaped(std::string prefix, std::function<void()> atEnd = {});
    LogEscaped(LogEscaped&& other) noexcept;
    LogEscaped& operator=(LogEscaped&&) = delete;
    ~LogEscaped();

    void operator()(std::exception_ptr error);

private:
    std::string prefix_;
    std::function<void()> atEnd_;
};

inline LogEscaped logEscaped(std::string prefix, std::function<void()> atEnd = {}) {
    return LogEscaped(std::move(prefix), std::move(atEnd));
}

// Runs `io` one handler at a time until `done()`, until `until` or until it
// runs out of work. Asio lets an exception that is thrown while an operation starts leave
// run() rather than the task; such an exception is logged as
// "<prefix>: <what>" and running goes on (the task it came from is dropped,
// and its completion's `atEnd` runs).
void runContained(boost::asio::io_context& io, const std::function<bool()>& done, const std::string& prefix,
                  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace velderhop::async
