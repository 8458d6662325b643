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

TEST_F(Refresh, AFailingReProbeLogsEachPeriodWhileTheLinkKeepsItsLastDescription) {
    auto config = testConfig();
    config.refreshPeriod = 100ms;
    config.probeTimeout = 20ms;
    makeProxy(config);
    ASSERT_TRUE(start());
    remote_.setMode(FakeBedrockServer::Mode::Silent);

    testing::internal::CaptureStderr();
    std::this_thread::sleep_for(450ms);
    const auto log = testing::internal::GetCapturedStderr();
    int failures = 0;
    for (auto at = log.find("status refresh failed: server did not answer Bedrock ping: "); at != std::string::npos;
         at = log.find("status refresh failed:", at + 1))
        ++failures;
    EXPECT_GE(failures, 3) << log;
    EXPECT_LE(failures, 5) << log;

    const auto s = status();
    EXPECT_TRUE(s.running);
    ASSERT_TRUE(s.server);
    EXPECT_EQ(s.server->Players, "3");
}

}  // namespace
}  // namespace velderhop::test
