#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

// A run's context: fired once, tested without waiting, or awaited together
// with another operation.
class CancelSignal {
public:
    explicit CancelSignal(const boost::asio::any_io_executor& ex)
        : fired_(ex, boost::asio::steady_timer::time_point::max()) {}

    void cancel() {
        cancelled_ = true;
        fired_.cancel();
    }

    bool cancelled() const noexcept { return cancelled_; }

    // Completes once cancel() has been called.
    boost::asio::awaitable<void> wait() {
        while (!cancelled_) co_await fired_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

private:
    bool cancelled_ = false;
    boost::asio::steady_timer fired_;
};

}  // namespace velderhop::async
