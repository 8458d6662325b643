/*
 * Keeps an exception that leaves a task or a handler from ending the event loop by turning it into
 * a log line. The completion object holds an end callback and empties it as it takes it, so the
 * callback runs at most once, whether the task completes or is destroyed.
 */
#include "async/task.hpp"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "common/log.hpp"

namespace velderhop::async {

std::string describe(std::exception_ptr error) {
    try {
        // Rethrowing needs a non-null pointer, so callers test for null first, as operator() does.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

LogEscaped::LogEscaped(std::string prefix, std::function<void()> atEnd)
    : prefix_(std::move(prefix)), atEnd_(std::move(atEnd)) {}

// A moved-from std::function may still hold its target, so the source is emptied explicitly;
// otherwise both destructors could run the callback.
LogEscaped::LogEscaped(LogEscaped&& other) noexcept
    : prefix_(std::move(other.prefix_)), atEnd_(std::exchange(other.atEnd_, nullptr)) {}

LogEscaped::~LogEscaped() {
    if (!atEnd_) return;
    try {
        std::exchange(atEnd_, nullptr)();
    } catch (...) {
        // A destructor may run during unwinding: nothing may leave it.
    }
}

void LogEscaped::operator()(std::exception_ptr error) {
    try {
        if (error && !isCancellation(error)) logLine(prefix_ + ": " + describe(error));
    } catch (...) {
        // Out of memory while logging: the task has ended all the same.
    }
    if (atEnd_) std::exchange(atEnd_, nullptr)();
}

void runContained(boost::asio::io_context& io, const std::function<bool()>& done, const std::string& prefix,
                  std::chrono::steady_clock::time_point until) {
    while (!done()) {
        try {
            // Zero means the deadline passed or the context has stopped or run out of work;
            // looping on would spin while done() stays false.
            if (io.run_one_until(until) == 0) return;
        } catch (...) {
            try {
                logLine(prefix + ": " + describe(std::current_exception()));
            } catch (...) {
            }
        }
    }
}

}  // namespace velderhop::async
