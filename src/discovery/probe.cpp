#include "discovery/probe.hpp"

#include <array>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discovery/offline_message.hpp"
#include "net/resolve.hpp"
#include "async/as_tuple.hpp"

namespace velderhop::discovery {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Both sides of every race complete with their error code instead of throwing:
// with a throwing token, a failed read would lose to the timer and look like a time-out.
using async::asTuple;

constexpr std::size_t replyBufferSize = 4096;

Error timeoutError() { return Error("i/o timeout"); }

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (timeout <= timeout.zero()) return now;
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// One ping, one datagram back; both bounded by the same deadline.
asio::awaitable<Result<RemoteInfoPtr>> exchange(udp::socket& socket, asio::steady_timer& deadline,
                                                const std::string& host, std::int64_t port) {
    const Bytes ping = buildPing();
    const auto sent = co_await (socket.async_send(asio::buffer(ping), asTuple) || deadline.async_wait(asTuple));
    if (sent.index() == 1) co_return Error::wrap("could not ping server", timeoutError());
    if (const auto& [ec, n] = std::get<0>(sent); ec)
        co_return Error::wrap("could not ping server", Error::fromSystem(ec));

    std::array<std::uint8_t, replyBufferSize> reply;
    const auto got = co_await (socket.async_receive(asio::buffer(reply), asTuple) || deadline.async_wait(asTuple));
    if (got.index() == 1) co_return Error::wrap("server did not answer Bedrock ping", timeoutError());
    const auto& [ec, n] = std::get<0>(got);
    if (ec) co_return Error::wrap("server did not answer Bedrock ping", Error::fromSystem(ec));
    // The first datagram decides; a bad one is not followed by a second read.
    co_return parsePong(ByteView(reply.data(), n), host, port);
}

}  // namespace

asio::awaitable<Result<RemoteInfoPtr>> probeRemote(std::string host, std::int64_t port,
                                                   std::chrono::nanoseconds timeout) {
    const auto executor = co_await asio::this_coro::executor;

    const auto resolved = co_await net::resolveIPv4(host, port);
    if (!resolved) co_return Error::wrap("could not resolve server address", resolved.error());

    // Connected, so the kernel drops datagrams from any other address or port.
    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.connect(resolved.value(), ec);
    if (ec) {
        const Error cause = Error::fromSystem(ec);
        socket.close(ec);
        co_return Error::wrap("could not open UDP connection", cause);
    }

    asio::steady_timer deadline(executor, deadlineAfter(timeout));
    auto result = co_await exchange(socket, deadline, host, port);
    socket.close(ec);  // nothing to do about a failed close
    co_return result;
}

}  // namespace velderhop::discovery
