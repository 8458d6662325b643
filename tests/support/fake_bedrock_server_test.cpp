/*
 * Checks the fake server over real loopback sockets: echo and bookkeeping for ordinary datagrams,
 * then its replies to pings in two modes. Each exchange waits for its reply, which keeps the order
 * of arrival fixed.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/fake_bedrock_server.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::test {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

struct Client {
    asio::io_context io;
    udp::socket socket{io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};

    // Blocks with no time limit until one datagram comes back, so it suits only modes that reply.
    std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& out, const udp::endpoint& to) {
        socket.send_to(asio::buffer(out), to);
        std::vector<std::uint8_t> in(65536);
        in.resize(socket.receive(asio::buffer(in)));
        return in;
    }
};

TEST(FakeBedrockServer, EchoesOtherDatagramsAndRecordsSenders) {
    FakeBedrockServer server;
    Client a, b;
    const std::vector<std::uint8_t> hello = {0x05, 'h', 'i'};

    EXPECT_EQ(a.exchange(hello, server.endpoint()), hello);
    EXPECT_EQ(b.exchange({0x84}, server.endpoint()), std::vector<std::uint8_t>{0x84});
    EXPECT_EQ(a.exchange(hello, server.endpoint()), hello);

    // No wait is needed: the server counts a datagram before echoing it. Client a sent twice but
    // is listed once.
    EXPECT_EQ(server.receivedCount(), 3u);
    EXPECT_EQ(server.senders(), (std::vector<udp::endpoint>{a.socket.local_endpoint(), b.socket.local_endpoint()}));
    EXPECT_EQ(server.received()[1].data, std::vector<std::uint8_t>{0x84});
}

TEST(FakeBedrockServer, AnswersPingsWithItsPong) {
    FakeBedrockServer server;
    server.setDescription("MCPE;x;1;1;0;1");
    server.setGuid(42);
    // 9 bytes here plus the 16 of the magic make 25, the shortest datagram isUnconnectedPing
    // accepts.
    std::vector<std::uint8_t> ping = {0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    ping.insert(ping.end(), rakNetMagic.begin(), rakNetMagic.end());

    Client c;
    EXPECT_EQ(c.exchange(ping, server.endpoint()), makePong(ping, 42, "MCPE;x;1;1;0;1"));
    server.setMode(FakeBedrockServer::Mode::GarbageThenPong);
    // Reads only the garbage; the pong behind it stays unread.
    const auto first = c.exchange(ping, server.endpoint());
    EXPECT_EQ(std::string(first.begin(), first.end()), FakeBedrockServer::garbage);
}

}  // namespace
}  // namespace velderhop::test
