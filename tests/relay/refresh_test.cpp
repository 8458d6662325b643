#include "relay/relay_fixture.hpp"

namespace velderhop::test {
namespace {

using namespace std::chrono_literals;

using Refresh = RelayFixture;

TEST_F(Refresh, ReProbeUpdatesTheDescriptionThatStatusAndPongsShow) {
    auto config = testConfig();
    config.refreshPeriod = 30ms;
    makeProxy(config);
    ASSERT_TRUE(start());
    remote_.setDescription("MCPE;Fake Server;594;1.20.0;7;10;1234567890;Fake World;Survival;1;19132;19133;");

    ASSERT_TRUE(eventually([&] {
        auto s = status();
        return s.server && s.server->Players == "7";
    }));
    TestConsole console;
    console.send(ping(), lan());
    const auto pong = console.receive();
    ASSERT_TRUE(pong);
    const std::string description(pong->data.begin() + 35, pong->data.end());
    EXPECT_EQ(description, "MCPE;Fake Server;594;1.20.0;7;10;1234567890;Fake World;Survival;1;19132;19133;");
}

// Counted by events, not in a sleep: once the silent remote has had four
// re-probe pings, three re-probes have failed and logged. The stop waits for
// the re-probe in flight, so afterwards every ping the remote heard has had
// its one line: more lines than pings is a failure logged twice. And no more
// re-probes than periods have passed.
TEST_F(Refresh, AFailingReProbeLogsEachPeriodWhileTheLinkKeepsItsLastDescription) {
    constexpr auto period = 100ms;
    auto config = testConfig();
    config.refreshPeriod = period;
    config.refreshProbeTimeout = 20ms;  // the start's probe keeps the fixture's ample limit
    makeProxy(config);
    const auto startedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(start());
    remote_.setMode(FakeBedrockServer::Mode::Silent);
    const std::size_t answered = remote_.receivedCount();

    testing::internal::CaptureStderr();
    const bool reProbed = remote_.waitForReceived(answered + 4, 30s);
    const auto s = status();
    stop();
    const auto elapsed = std::chrono::steady_clock::now() - startedAt;
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reProbed) << "the re-probes stopped; log:\n" << log;
    const auto reProbes = remote_.receivedCount() - 1;  // the first ping was the start's

    // Nothing serves NetherNet signaling at the fake's port either: each line names both.
    const std::string failure = "status refresh failed: server answered neither a Bedrock ping (RakNet) nor "
                                "NetherNet signaling (HTTP ";
    EXPECT_NE(log.find("): server did not answer Bedrock ping: i/o timeout\n"), std::string::npos) << log;
    std::size_t failures = 0;
    for (auto at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) ++failures;
    EXPECT_GE(failures, 3u) << log;
    EXPECT_LE(failures, reProbes) << "one line per failed re-probe\n" << log;
    EXPECT_GE(elapsed, static_cast<int>(reProbes) * period) << "a re-probe at most once a period";

    EXPECT_TRUE(s.running);
    ASSERT_TRUE(s.server);
    EXPECT_EQ(s.server->Players, "3");
}

}  // namespace
}  // namespace velderhop::test
