#pragma once

#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

// A mutex that coroutines await instead of blocking the thread. Waiters are
// resumed one at a time in the order they arrived; unlock hands the lock
// straight to the next waiter so nobody can overtake the queue.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) noexcept : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_) m_->unlock();
        }

    private:
        AsyncMutex* m_;
    };

    explicit AsyncMutex(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    bool try_lock() noexcept {
        if (locked_) return false;
        locked_ = true;
        return true;
    }

    boost::asio::awaitable<void> lock() {
        if (try_lock()) co_return;
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            [this](auto handler) { waiters_.emplace_back(std::move(handler)); }, boost::asio::use_awaitable);
    }

    void unlock() {
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        // Resume the waiter later, never from inside unlock.
        boost::asio::post(executor_, [next = std::move(next)]() mutable { std::move(next)(); });
    }

    // Takes the lock and returns a guard that releases it.
    boost::asio::awaitable<Guard> scoped() {
        co_await lock();
        co_return Guard(this);
    }

    // The guard at once when the lock is free, without the coroutine frame
    // that scoped() costs; empty when it is held. The per-datagram paths'
    // way in:
    //     auto lock = mu.tryScoped();
    //     if (!lock) lock.emplace(co_await mu.scoped());
    std::optional<Guard> tryScoped() noexcept {
        if (!try_lock()) return std::nullopt;
        return std::optional<Guard>(std::in_place, this);
    }

    bool locked() const noexcept { return locked_; }

private:
    boost::asio::any_io_executor executor_;
    bool locked_ = false;
    std::deque<boost::asio::any_completion_handler<void()>> waiters_;
};

}  // namespace velderhop::async
