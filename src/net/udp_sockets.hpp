#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"

namespace velderhop::net {

using boost::asio::ip::udp;

// Largest UDP payload we read in one go.
inline constexpr std::size_t receiveBufferBytes = 65535;

// The LAN socket: bound, non-blocking, with the buffers asked for.
Result<std::shared_ptr<udp::socket>> bindLanSocket(const boost::asio::any_io_executor& ex,
                                                   const udp::endpoint& local, int bufferBytes);

// A console's upstream socket: connected to the remote, non-blocking.
Result<udp::socket> openUpstreamSocket(const boost::asio::any_io_executor& ex, const udp::endpoint& remote,
                                       int bufferBytes);

// Raises the soft limit of open files to the hard limit, so the number of
// consoles is not capped by a small default. Failures are ignored.
void raiseOpenFileLimit() noexcept;
// The soft limit of open files, or none where there is no such limit.
std::optional<std::size_t> openFileLimit() noexcept;
// Grows the process's descriptor table to `count` entries now (at most the
// open-file limit). Linux grows it on demand, and in a process with more
// than one thread every growth waits for an RCU grace period (10 to 20 ms):
// the new console whose socket crosses 128 or 256 would wait that long for
// its first reply. Failures are ignored.
void reserveDescriptorTable(std::size_t count) noexcept;

inline bool wouldBlock(const boost::system::error_code& ec) noexcept {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// Sends one datagram without suspending; `to` is null for a connected socket.
boost::system::error_code trySend(udp::socket& socket, const udp::endpoint* to,
                                  std::span<const std::uint8_t> data) noexcept;

// Sends one datagram once the socket can take it: the slow path after
// trySend found the send buffer full. Holds its own copy of the bytes.
boost::asio::awaitable<boost::system::error_code> sendWhenWritable(udp::socket& socket,
                                                                   std::optional<udp::endpoint> to,
                                                                   std::vector<std::uint8_t> data);

// Closes a socket, ending any operation pending on it.
void closeSocket(udp::socket& socket) noexcept;

}  // namespace velderhop::net
