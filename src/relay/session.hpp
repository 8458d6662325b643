#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/asio/ip/udp.hpp>

namespace velderhop::relay {

// One console's relay state: its address and its own upstream socket.
struct Session {
    Session(boost::asio::ip::udp::endpoint client, boost::asio::ip::udp::socket remoteConn, std::int64_t now)
        : client(client), remoteConn(std::move(remoteConn)), lastSeen(now) {}

    const boost::asio::ip::udp::endpoint client;
    boost::asio::ip::udp::socket remoteConn;
    std::atomic<std::int64_t> lastSeen;
    std::atomic<bool> closed{false};

    // Closes the upstream socket unless another party already has.
    void close() {
        bool expected = false;
        if (!closed.compare_exchange_strong(expected, true)) return;
        boost::system::error_code ignored;
        remoteConn.cancel(ignored);
        remoteConn.close(ignored);
    }

    bool idleAt(std::int64_t now, std::int64_t limit) const noexcept { return now - lastSeen.load() > limit; }
};

// The session key and log name of a console: dotted IPv4 address, ":", port.
std::string endpointText(const boost::asio::ip::udp::endpoint& ep);

// The console a log line is about, as a number: address and port.
inline std::uint64_t logSubject(const boost::asio::ip::udp::endpoint& ep) noexcept {
    const std::uint64_t address = ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0;
    return (address << 16) | ep.port();
}

}  // namespace velderhop::relay
