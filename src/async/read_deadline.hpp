#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

// Reads or waits on a socket under a deadline set anew before every
// operation. The timer is re-armed lazily (at most once per period) and ends
// only its own operation, through a per-operation cancellation, so the hot
// path costs one clock read per read and other operations on the socket are
// left alone.
class ReadDeadline {
public:
    using ReadResult = std::pair<boost::system::error_code, std::size_t>;
    using Token = decltype(boost::asio::bind_cancellation_slot(std::declval<boost::asio::cancellation_slot>(),
                                                               boost::asio::as_tuple(boost::asio::use_awaitable)));

    ReadDeadline(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration period)
        : state_(std::make_shared<State>(ex)), period_(period) {}

    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;
    ~ReadDeadline() { state_->timer.cancel(); }

    // Reads one datagram of a connected socket. Asio tries the read at once
    // and waits only when nothing is there, so a busy socket costs no
    // epoll_ctl. Errors as in waitReadable.
    boost::asio::awaitable<ReadResult> receive(boost::asio::ip::udp::socket& socket,
                                               boost::asio::mutable_buffer buffer) {
        auto [ec, n] = co_await socket.async_receive(buffer, begin());
        co_return ReadResult{finish(ec), n};
    }

    // Reads one datagram with its sender's address.
    boost::asio::awaitable<ReadResult> receiveFrom(boost::asio::ip::udp::socket& socket,
                                                   boost::asio::mutable_buffer buffer,
                                                   boost::asio::ip::udp::endpoint& sender) {
        auto [ec, n] = co_await socket.async_receive_from(buffer, sender, begin());
        co_return ReadResult{finish(ec), n};
    }

    // Success when readable, asio::error::timed_out when the deadline passed
    // first, otherwise the wait's own error (a closed socket among them).
    boost::asio::awaitable<boost::system::error_code> waitReadable(boost::asio::ip::udp::socket& socket) {
        auto [ec] = co_await socket.async_wait(boost::asio::ip::udp::socket::wait_read, begin());
        co_return finish(ec);
    }

private:
    // Sets the deadline and returns the token that lets the timer end this
    // one operation.
    Token begin() {
        auto& s = *state_;
        s.deadline = std::chrono::steady_clock::now() + period_;
        s.timedOut = false;
        s.waiting = true;
        if (!s.armed) arm(state_);
        return boost::asio::bind_cancellation_slot(s.cancel.slot(), boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    // Tells the deadline's cancellation apart from the operation's own errors.
    boost::system::error_code finish(boost::system::error_code ec) {
        state_->waiting = false;
        if (ec == boost::asio::error::operation_aborted && state_->timedOut) return boost::asio::error::timed_out;
        return ec;
    }

    struct State {
        explicit State(const boost::asio::any_io_executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        boost::asio::cancellation_signal cancel;
        std::chrono::steady_clock::time_point deadline;
        bool armed = false;
        bool waiting = false;
        bool timedOut = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->armed = true;
        state->timer.expires_at(state->deadline);
        state->timer.async_wait([state](boost::system::error_code ec) {
            state->armed = false;
            if (ec || !state->waiting) return;
            if (std::chrono::steady_clock::now() >= state->deadline) {
                state->timedOut = true;
                state->cancel.emit(boost::asio::cancellation_type::terminal);
            } else {
                arm(state);
            }
        });
    }

    std::shared_ptr<State> state_;
    std::chrono::steady_clock::duration period_;
};

}  // namespace velderhop::async
