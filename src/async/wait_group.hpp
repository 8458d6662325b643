#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

// Counts running tasks; wait() suspends until the count drops to zero
// without blocking the thread.
class WaitGroup {
public:
    explicit WaitGroup(const boost::asio::any_io_executor& ex)
        : zero_(ex, boost::asio::steady_timer::time_point::max()) {}

    void add(std::int64_t n) noexcept { count_ += n; }

    void done() {
        if (--count_ == 0) zero_.cancel();
    }

    std::int64_t count() const noexcept { return count_; }

    boost::asio::awaitable<void> wait() {
        while (count_ > 0) co_await zero_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

private:
    std::int64_t count_ = 0;
    boost::asio::steady_timer zero_;
};

}  // namespace velderhop::async
