/*
 * Checks which datagrams on the LAN port the relay answers itself and which it carries to the
 * remote. Each test starts the relay against the fixture's fake remote, sends from a console
 * socket, and tells the two outcomes apart by the bytes that come back or by how many datagrams
 * the remote received. That count includes the probe made by the start, so it stands at 1 before
 * anything is relayed.
 */
#include "relay/relay_fixture.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::test {
namespace {

using DiscoveryAnswer = RelayFixture;

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> data, std::size_t size) {
    data.resize(size);
    return data;
}

TEST_F(DiscoveryAnswer, PingIsAnsweredFromTheLanPortWithTheRewrittenDescription) {
    ASSERT_TRUE(start("  LAN Name ", "Sub;title"));
    TestConsole console;
    for (std::uint8_t id : {0x01, 0x02}) {
        const auto request = ping(id);
        console.send(request, lan());
        const auto answer = console.receive();
        ASSERT_TRUE(answer) << "no pong for ping id " << int(id);
        EXPECT_EQ(answer->from, lan());
        EXPECT_EQ(answer->data,
                  makePong(request, FakeBedrockServer::defaultGuid,
                           "MCPE;LAN Name;594;1.20.0;3;10;1234567890;Sub,title;Survival;1;19132;19133;"));
    }
    EXPECT_EQ(status().sessions, 0);
    EXPECT_EQ(remote_.receivedCount(), 1u) << "only the start's probe may reach the remote";
}

TEST_F(DiscoveryAnswer, PingFromAConsoleWithASessionIsStillAnsweredNotRelayed) {
    ASSERT_TRUE(start());
    TestConsole console;
    // Not a ping, so it opens a session; the ping below then comes from an endpoint that already
    // has one.
    console.send(payload(10), lan());
    ASSERT_TRUE(console.receive()) << "echo of the first datagram";
    console.send(ping(), lan());
    const auto answer = console.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data[0], 0x1C);
    EXPECT_EQ(remote_.receivedCount(), 2u);  // the probe and the relayed datagram
}

TEST_F(DiscoveryAnswer, DatagramsThatOnlyResembleAPingAreRelayed) {
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases = {
        {"24 bytes", truncated(ping(), 24)},
        {"id 0x00", ping(0x00)},
        {"id 0x03", ping(0x03)},
    };
    // i takes 9, 14, 19 and 24: the first and last of the 16 magic bytes, which follow the id and
    // the 8-byte time, and two between. A comparison that stops short at either end fails here.
    for (std::size_t i = 9; i < 25; i += 5) {
        auto changed = ping();
        changed[i] ^= 0x01;
        cases.push_back({"magic byte changed", changed});
    }
    TestConsole console;
    for (const auto& c : cases) {
        console.send(c.data, lan());
        const auto echoed = console.receive();
        ASSERT_TRUE(echoed) << c.name;
        EXPECT_EQ(echoed->from, lan()) << c.name;
        EXPECT_EQ(echoed->data, c.data) << c.name;
    }
}

}  // namespace
}  // namespace velderhop::test
