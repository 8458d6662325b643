// What the LAN port heard, as the relay reports it: per console address,
// most recent first, joined while it has a session, cleared by start and stop.
#include <string>
#include <vector>

#include "relay/relay_fixture.hpp"
#include "support/wine.hpp"

namespace velderhop::test {
namespace {

// Time is moved by hand on two clocks: clock_ drives the reported ages and run time, idleClock_
// the end of idle sessions. Exact millisecond values can therefore be expected however slowly the
// test runs.
class LanHeard : public RelayFixture {
protected:
    relay::LanSnapshot heard() { return await(proxy().Lan()); }

    // One answered ping: waits for the pong, so the relay has counted it.
    void pingFrom(TestConsole& console) {
        console.send(ping(), lan());
        ASSERT_TRUE(console.receive()) << "no pong";
    }

    static std::vector<std::string> addresses(const relay::LanSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& c : s.consoles) out.push_back(c.address);
        return out;
    }

    void advanceClock(std::chrono::milliseconds by) {
        // clock_ counts nanoseconds: 1500 ms adds 1,500,000,000. Sessions do not age by this,
        // since idleClock_ stays where it is.
        clock_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
    }
};

TEST_F(LanHeard, EmptyWhileStopped) {
    const auto s = heard();
    EXPECT_EQ(s.runningForMs, 0);
    EXPECT_TRUE(s.consoles.empty());
}

TEST_F(LanHeard, CountsAnsweredPingsPerAddressMostRecentFirst) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    ASSERT_TRUE(start());
    // a1 and a2 differ only in port, so their pings must add up in one entry.
    TestConsole a1("127.0.0.2"), a2("127.0.0.2"), b("127.0.0.3");
    pingFrom(a1);
    pingFrom(a2);  // another port of the same console
    advanceClock(std::chrono::milliseconds(1500));
    pingFrom(a1);
    advanceClock(std::chrono::milliseconds(2000));
    pingFrom(b);
    advanceClock(std::chrono::milliseconds(250));

    const auto s = heard();
    EXPECT_EQ(s.runningForMs, 3750);
    ASSERT_EQ(addresses(s), (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}));
    EXPECT_EQ(s.consoles[0].pings, 1);
    EXPECT_EQ(s.consoles[0].lastPingAgoMs, 250);
    EXPECT_EQ(s.consoles[1].pings, 3);
    EXPECT_EQ(s.consoles[1].lastPingAgoMs, 2250);
    EXPECT_FALSE(s.consoles[0].joined);
    EXPECT_FALSE(s.consoles[1].joined);

    // A further ping from the older address must move it back to the front, not add a second
    // entry.
    pingFrom(a2);
    EXPECT_EQ(addresses(heard()), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

TEST_F(LanHeard, AConsoleWithASessionHasJoinedUntilItEnds) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    ASSERT_TRUE(start());
    TestConsole looking("127.0.0.4"), joining("127.0.0.5");
    pingFrom(looking);
    pingFrom(joining);
    // Not a ping, so it is relayed and opens the session that marks this address as joined.
    joining.send(payload(20), lan());
    ASSERT_TRUE(joining.receive()) << "echo through the session";

    auto s = heard();
    ASSERT_EQ(addresses(s), (std::vector<std::string>{"127.0.0.5", "127.0.0.4"}));
    EXPECT_TRUE(s.consoles[0].joined);
    EXPECT_EQ(s.consoles[0].pings, 1) << "relayed datagrams are not pings";
    EXPECT_FALSE(s.consoles[1].joined);

    // Idle past the limit: the session ends, the console stays listed.
    idleClock_ += std::chrono::nanoseconds(std::chrono::seconds(301)).count();
    // The relay ends the session in its own time after the clock has moved, so the test polls
    // instead of looking once.
    ASSERT_TRUE(eventually([&] { return status().sessions == 0; }));
    s = heard();
    ASSERT_EQ(s.consoles.size(), 2u);
    EXPECT_FALSE(s.consoles[0].joined);
}

TEST_F(LanHeard, AConsoleThatJoinsWithoutLookingIsListed) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    ASSERT_TRUE(start());
    TestConsole direct("127.0.0.6");
    // Separates the start from the datagram: an age wrongly measured from the start would be 1000
    // ms below, not 300.
    advanceClock(std::chrono::milliseconds(700));
    direct.send(payload(20), lan());
    ASSERT_TRUE(direct.receive());
    advanceClock(std::chrono::milliseconds(300));
    const auto s = heard();
    ASSERT_EQ(s.consoles.size(), 1u);
    EXPECT_EQ(s.consoles[0].address, "127.0.0.6");
    EXPECT_TRUE(s.consoles[0].joined);
    EXPECT_EQ(s.consoles[0].pings, 0);
    EXPECT_EQ(s.consoles[0].lastPingAgoMs, 300) << "no ping: the time since it was heard";
}

TEST_F(LanHeard, StopAndStartClearWhatWasHeard) {
    ASSERT_TRUE(start());
    TestConsole console("127.0.0.7");
    pingFrom(console);
    // Gives the run a session as well as a ping, so the stop has to clear an address that is both
    // counted and joined.
    console.send(payload(20), lan());
    ASSERT_TRUE(console.receive());
    ASSERT_EQ(heard().consoles.size(), 1u);

    stop();
    auto s = heard();
    EXPECT_TRUE(s.consoles.empty());
    EXPECT_EQ(s.runningForMs, 0);

    ASSERT_TRUE(start());
    // The run time must count from the second start, giving 10 ms.
    advanceClock(std::chrono::milliseconds(10));
    s = heard();
    EXPECT_TRUE(s.consoles.empty()) << "a new run starts with nothing heard";
    EXPECT_EQ(s.runningForMs, 10);
    pingFrom(console);
    ASSERT_EQ(heard().consoles.size(), 1u);
    // A count of 2 would mean that the first run's ping survived.
    EXPECT_EQ(heard().consoles[0].pings, 1);
}

// 256 addresses are tracked; the least recently heard makes room. Only 32
// are listed.
TEST_F(LanHeard, ManyAddressesKeepTheNewestAndListThirtyTwo) {
    VELDERHOP_SKIP_UNDER_WINE("consoles on 127.0.0.x: its loopback sends from 127.0.0.1 only");
    ASSERT_TRUE(start());
    TestConsole first("127.0.1.1");
    pingFrom(first);
    // Pinged twice, so a count that outlived the eviction would show as 3 at the end instead of 1.
    pingFrom(first);
    std::vector<std::string> others;
    for (int i = 0; i < 300; ++i) {
        others.push_back("127.0.2." + std::to_string(i % 250 + 1));
        if (i >= 250) others.back() = "127.0.3." + std::to_string(i - 249);
        // The socket closes at the end of each pass; the relay must keep the address without it.
        TestConsole console(others.back().c_str());
        pingFrom(console);
    }
    auto s = heard();
    ASSERT_EQ(s.consoles.size(), 32u);
    EXPECT_EQ(s.consoles.front().address, others.back());
    // The 32 newest are indexes 268 to 299, so the last one listed is others[268], which is
    // 127.0.3.19.
    EXPECT_EQ(s.consoles.back().address, others[300 - 32]);

    // 300 newer addresses pushed the first out: it starts again from one ping.
    pingFrom(first);
    s = heard();
    EXPECT_EQ(s.consoles.front().address, "127.0.1.1");
    EXPECT_EQ(s.consoles.front().pings, 1);
}

}  // namespace
}  // namespace velderhop::test
