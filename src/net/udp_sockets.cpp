/*
 * Opens, sends on and closes the UDP sockets of the relay, and manages the process's room for
 * descriptors. Both open functions chain their steps on one error code, so the first failure skips
 * the rest and is the one returned. They leave the socket non-blocking, which trySend relies on to
 * report a full buffer instead of waiting; sendWhenWritable is the path that waits.
 */
#include "net/udp_sockets.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#ifdef _WIN32
#include <mstcpip.h>
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>

namespace velderhop::net {

namespace asio = boost::asio;

namespace {

// The sizes are a request: when the system refuses one, the socket keeps its current buffer and
// stays usable.
void askForBuffers(udp::socket& s, int bytes) {
    boost::system::error_code ignored;
    s.set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
    s.set_option(asio::socket_base::send_buffer_size(bytes), ignored);
}

#ifdef _WIN32
// Without this, an ICMP port-unreachable caused by one console surfaces as a
// read error on the socket that every console shares.
void ignoreConnectionResets(udp::socket& s) {
    BOOL off = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s.native_handle(), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}
#endif

}  // namespace

Result<std::shared_ptr<udp::socket>> bindLanSocket(const asio::any_io_executor& ex, const udp::endpoint& local,
                                                   int bufferBytes) {
    auto socket = std::make_shared<udp::socket>(ex);
    boost::system::error_code ec;
    socket->open(udp::v4(), ec);
    if (!ec) socket->bind(local, ec);
    if (!ec) socket->non_blocking(true, ec);
    if (ec) {
        // closeSocket keeps its own error code, so ec still holds the failure returned below.
        closeSocket(*socket);
        return Error::fromSystem(ec);
    }
    askForBuffers(*socket, bufferBytes);
#ifdef _WIN32
    ignoreConnectionResets(*socket);
#endif
    return socket;
}

Result<udp::socket> openUpstreamSocket(const asio::any_io_executor& ex, const udp::endpoint& remote, int bufferBytes) {
    udp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    // Connecting a UDP socket sends nothing. It fixes the peer, so sends need no address and
    // datagrams from other sources are not delivered.
    if (!ec) socket.connect(remote, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) {
        closeSocket(socket);
        return Error::fromSystem(ec);
    }
    askForBuffers(socket, bufferBytes);
    return socket;
}

void raiseOpenFileLimit() noexcept {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::optional<std::size_t> openFileLimit() noexcept {
#ifndef _WIN32
    rlimit limit{};
    // An unlimited soft limit also gives none, so reserveDescriptorTable then uses its count
    // uncapped.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
#else
    return std::nullopt;
#endif
}

void reserveDescriptorTable(std::size_t count) noexcept {
#ifndef _WIN32
    const auto limit = openFileLimit();
    // With a count of 4096 and a limit of 1024, want is 1024 and the probe below asks for
    // descriptor 1023, the highest the limit permits.
    const std::size_t want = limit ? std::min(count, *limit) : count;
    // Also keeps want - 1 from wrapping around when want is 0.
    if (want < 2) return;
    // The lowest free descriptor at or above want - 1 makes the table that long.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return;
    const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(std::min<std::size_t>(want - 1, INT_MAX)));
    if (high >= 0) ::close(high);
    ::close(probe);
#else
    (void)count;
#endif
}

boost::system::error_code trySend(udp::socket& socket, const udp::endpoint* to,
                                  std::span<const std::uint8_t> data) noexcept {
    boost::system::error_code ec;
    if (to)
        socket.send_to(asio::buffer(data.data(), data.size()), *to, 0, ec);
    else
        socket.send(asio::buffer(data.data(), data.size()), 0, ec);
    return ec;
}

asio::awaitable<boost::system::error_code> sendWhenWritable(udp::socket& socket, std::optional<udp::endpoint> to,
                                                            std::vector<std::uint8_t> data) {
    // The coroutine's frame owns data and the address until the send ends, but socket is a
    // reference that the caller must keep alive. as_tuple delivers a failure as ec instead of an
    // exception.
    auto [ec, n] = to ? co_await socket.async_send_to(asio::buffer(data), *to, asio::as_tuple(asio::use_awaitable))
                      : co_await socket.async_send(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

void closeSocket(udp::socket& socket) noexcept {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
}

}  // namespace velderhop::net
