#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/cancel_signal.hpp"

namespace velderhop::async {

// A fixed-rate schedule like a ticker: a tick missed while the task was busy
// comes at once, later ones keep the original rhythm.
class Ticker {
public:
    Ticker(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration period)
        : timer_(ex), period_(period), next_(std::chrono::steady_clock::now()) {}

    // True on the next tick; false once `stop` has fired.
    boost::asio::awaitable<bool> tick(CancelSignal& stop);

private:
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace velderhop::async
