// What a stranger on the network can make the relay hold or send: sessions
// against their caps, pongs against their rates, sources outside the local
// network not at all.
#include <cstdlib>

#include "relay/relay_fixture.hpp"
#include "support/private_network.hpp"
#include "support/wine.hpp"

namespace velderhop::test {
namespace {

using namespace std::chrono_literals;

class RelayLimits : public RelayFixture {
protected:
    relay::DropCounts dropped() { return await(proxy().Dropped()); }

    // Datagrams that arrive within a short while; a silence ends the count.
    static std::size_t drain(TestConsole& console) {
        std::size_t n = 0;
        while (console.receive(300ms)) ++n;
        return n;
    }
};

// Two sessions an address, three in all: a console past a cap gets nothing
// relayed, and a session that ends makes room again.
TEST_F(RelayLimits, SessionsPastACapAreRefusedUntilOneEnds) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    auto config = testConfig();
    config.maxSessionsPerAddress = 2;
    config.maxSessions = 3;
    makeProxy(config);
    ASSERT_TRUE(start());

    TestConsole a1("127.0.0.2"), a2("127.0.0.2"), a3("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
    const struct {
        TestConsole* console;
        bool relayed;
    } arrivals[] = {{&a1, true}, {&a2, true}, {&a3, false}, {&b, true}, {&c, false}};
    for (const auto& arrival : arrivals) {
        arrival.console->send(payload(8), lan());
        EXPECT_EQ(arrival.console->receive(arrival.relayed ? 2000ms : 300ms).has_value(), arrival.relayed)
            << arrival.console->endpoint();
    }
    EXPECT_EQ(status().sessions, 3);
    EXPECT_EQ(dropped().sessionCapped, 2u);

    idleClock_ += 300'000'000'001;
    ASSERT_TRUE(eventually([&] { return status().sessions == 0; }));
    a3.send(payload(8), lan());
    EXPECT_TRUE(a3.receive()) << "the ended sessions gave back their places";
    c.send(payload(8), lan());
    EXPECT_TRUE(c.receive());
}

// Three pongs a second to an address, five to all: the rest go unanswered
// until the (monotonic) clock has moved on.
TEST_F(RelayLimits, PongsFollowTheirRates) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    auto config = testConfig();
    config.pongsPerSecondPerAddress = 3;
    config.pongsPerSecond = 5;
    makeProxy(config);
    ASSERT_TRUE(start());

    TestConsole first("127.0.0.2"), second("127.0.0.3");
    const auto pingSix = [&](TestConsole& console, std::uint64_t limitedAfter) {
        for (int i = 0; i < 6; ++i) console.send(ping(), lan());
        EXPECT_TRUE(eventually([&] { return dropped().pongLimited == limitedAfter; }));
        return drain(console);
    };
    EXPECT_EQ(pingSix(first, 3), 3u) << "its own rate";
    EXPECT_EQ(pingSix(second, 7), 2u) << "what the total rate has left";
    idleClock_ += 1'000'000'000;
    EXPECT_EQ(pingSix(first, 10), 3u) << "a second later";
}

// A source that may be on the Internet gets neither a pong nor a session,
// however well formed its datagrams.
TEST_F(RelayLimits, SourcesOutsideTheLocalNetworkAreDropped) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    // Seen under wine 8: the relay answers a socket bound to the added address
    // as a local source, and wine cannot add the address itself.
    VELDERHOP_SKIP_UNDER_WINE("datagrams from an address added to the loopback");
    // Documentation address (TEST-NET-2), on this namespace's own loopback.
    if (std::system("ip addr add 198.51.100.7/32 dev lo 2>/dev/null") != 0) {
        if (std::getenv("CI")) FAIL() << "cannot add a test address to the loopback";
        GTEST_SKIP() << "cannot add a test address to the loopback";
    }
    ASSERT_TRUE(start());
    TestConsole outsider("198.51.100.7");
    outsider.send(ping(), lan());
    outsider.send(payload(8), lan());
    EXPECT_TRUE(eventually([&] { return dropped().notLocal == 2; }));
    EXPECT_FALSE(outsider.receive(300ms));
    EXPECT_EQ(status().sessions, 0);
    EXPECT_EQ(remote_.receivedCount(), 1u) << "only the start's probe reached the remote";

    TestConsole local;
    local.send(ping(), lan());
    EXPECT_TRUE(local.receive()) << "a local console is answered as ever";
}

}  // namespace
}  // namespace velderhop::test
