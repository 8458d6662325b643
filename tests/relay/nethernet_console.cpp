/*
 * Sends and reads LAN discovery packets through one UDP socket, using the program's codec. Every
 * outgoing packet passes through send, and receiveSignal builds on receive. Silence gives an empty
 * result without failing the test, while a packet that does not decode, or is not a message where
 * a signal is expected, gives an empty result and a recorded failure.
 */
#include "relay/nethernet_console.hpp"

#include <gtest/gtest.h>

namespace velderhop::test {

void NetherNetConsole::send(const nethernet::DiscoveryPacket& packet, const Endpoint& to) {
    auto bytes = nethernet::encodeDiscoveryPacket(packet);
    // ASSERT_TRUE returns from this function only: a packet that cannot be encoded is not sent,
    // and the caller runs on.
    ASSERT_TRUE(bytes) << bytes.error().message();
    socket_.send(bytes.value(), to);
}

void NetherNetConsole::request(const Endpoint& to) { send({id_, nethernet::DiscoveryRequest{}}, to); }

void NetherNetConsole::signal(const Endpoint& to, std::uint64_t recipient, nethernet::SignalType type,
                              std::uint64_t connection, const std::string& data) {
    send({id_, nethernet::DiscoveryMessage{recipient, nethernet::formatSignal({type, connection, data})}}, to);
}

std::optional<nethernet::DiscoveryPacket> NetherNetConsole::receive(std::chrono::milliseconds limit) {
    auto got = socket_.receive(limit);
    if (!got) return std::nullopt;
    auto packet = nethernet::decodeDiscoveryPacket(got->data);
    EXPECT_TRUE(packet) << packet.error().message();
    if (!packet) return std::nullopt;
    return std::move(packet.value());
}

std::optional<nethernet::Signal> NetherNetConsole::receiveSignal(std::chrono::milliseconds limit) {
    auto packet = receive(limit);
    if (!packet) return std::nullopt;
    const auto* message = std::get_if<nethernet::DiscoveryMessage>(&packet->body);
    EXPECT_NE(message, nullptr) << "not a message";
    if (!message) return std::nullopt;
    EXPECT_EQ(message->recipientId, id_);
    auto signal = nethernet::parseSignal(message->text);
    EXPECT_TRUE(signal) << signal.error().message();
    if (!signal) return std::nullopt;
    return std::move(signal.value());
}

}  // namespace velderhop::test
