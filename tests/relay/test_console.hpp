#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace velderhop::test {

// A console on 127.0.0.1 with a UDP socket of its own, driven from the test thread.
class TestConsole {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Endpoint = boost::asio::ip::udp::endpoint;

    struct Datagram {
        Endpoint from;
        Bytes data;
    };

    // Bound to 127.0.0.1, or to another loopback address such as "127.0.0.7".
    explicit TestConsole(const char* address = "127.0.0.1");

    Endpoint endpoint() const { return socket_.local_endpoint(); }
    void send(const Bytes& data, const Endpoint& to);
    // The next datagram, or nothing when none arrives within `limit`.
    std::optional<Datagram> receive(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
};

}  // namespace velderhop::test
