/*
 * Waits for the next due time or the stop signal, whichever comes first.
 */
#include "async/periodic.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

asio::awaitable<bool> Ticker::tick(CancelSignal& stop) {
    const auto now = std::chrono::steady_clock::now();
    next_ += period_;
    // With a 50 ms period and 120 ms spent, one tick comes at once and the next is due 50 ms
    // later, without a burst.
    if (next_ < now) next_ = now;
    timer_.expires_at(next_);
    co_await (stop.wait() || timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return !stop.cancelled();
}

}  // namespace velderhop::async
