#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "nethernet/discovery_packet.hpp"
#include "nethernet/signal.hpp"
#include "relay/test_console.hpp"

namespace velderhop::test {

// A console that speaks NetherNet's LAN discovery on a UDP socket of its own,
// with the program's own codec (tested on its own elsewhere).
class NetherNetConsole {
public:
    using Endpoint = TestConsole::Endpoint;

    explicit NetherNetConsole(std::uint64_t id, const char* address = "127.0.0.1") : id_(id), socket_(address) {}

    std::uint64_t id() const noexcept { return id_; }
    Endpoint endpoint() const { return socket_.endpoint(); }
    TestConsole& socket() noexcept { return socket_; }

    void request(const Endpoint& to);
    void signal(const Endpoint& to, std::uint64_t recipient, nethernet::SignalType type, std::uint64_t connection,
                const std::string& data);
    // The next packet that decodes, skipping nothing: a datagram that does
    // not decode fails the test.
    std::optional<nethernet::DiscoveryPacket> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The next message's signal.
    std::optional<nethernet::Signal> receiveSignal(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    void send(const nethernet::DiscoveryPacket& packet, const Endpoint& to);

    std::uint64_t id_;
    TestConsole socket_;
};

}  // namespace velderhop::test
