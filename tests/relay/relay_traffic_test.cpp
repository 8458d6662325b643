/*
 * Sends datagrams from loopback consoles through a running relay and checks what comes back and
 * what the fake remote recorded. Each test starts the relay first, and the remote's record begins
 * with the probe, so relayed datagrams follow from index 1.
 */
#include "relay/relay_fixture.hpp"

namespace velderhop::test {
namespace {

using RelayTraffic = RelayFixture;

TEST_F(RelayTraffic, DatagramsOfEverySizeCrossBothWaysByteExact) {
    ASSERT_TRUE(start());
    TestConsole console;
    std::size_t sent = 1;  // the probe
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    for (std::size_t size : {1u, 1400u, 65507u}) {
        const auto data = payload(size, static_cast<std::uint8_t>(size));
        console.send(data, lan());
        const auto echoed = console.receive();
        ASSERT_TRUE(echoed) << size << " bytes";
        EXPECT_EQ(echoed->from, lan()) << size << " bytes";
        EXPECT_EQ(echoed->data, data) << size << " bytes";
        ASSERT_TRUE(remote_.waitForReceived(++sent));
        EXPECT_EQ(remote_.received().back().data, data);
    }
}

TEST_F(RelayTraffic, EachConsoleAddressGetsOneUpstreamSocketOfItsOwn) {
    ASSERT_TRUE(start());
    TestConsole first, second;
    for (auto* console : {&first, &first, &second}) {
        console->send(payload(20), lan());
        ASSERT_TRUE(console->receive());
    }
    const auto got = remote_.received();
    // One probe and three relayed datagrams: 1 and 2 are the first console's, 3 the second's.
    // Waiting for each echo before the next send fixes that order.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].from, got[2].from) << "same console, same upstream socket";
    EXPECT_NE(got[1].from, got[3].from) << "another console, another upstream socket";
    EXPECT_NE(got[1].from.port(), lan().port());
    EXPECT_EQ(status().sessions, 2);
}

TEST_F(RelayTraffic, RepliesGoOnlyToTheConsoleTheyBelongTo) {
    ASSERT_TRUE(start());
    TestConsole first, second;
    first.send(payload(5, 1), lan());
    second.send(payload(5, 2), lan());
    const auto a = first.receive();
    const auto b = second.receive();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, payload(5, 1));
    EXPECT_EQ(b->data, payload(5, 2));
    EXPECT_FALSE(first.receive(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace velderhop::test
