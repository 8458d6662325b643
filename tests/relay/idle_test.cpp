#include "relay/relay_fixture.hpp"
#include "support/named_case.hpp"

namespace velderhop::test {
namespace {

using ::velderhop::test::PrintTo;

using namespace std::chrono_literals;

constexpr std::int64_t idleLimit = 300'000'000'000;

struct IdleCase {
    const char* name;
    std::chrono::milliseconds readDeadline;
    std::chrono::milliseconds reaperPeriod;
};

class IdleSessions : public RelayFixture, public ::testing::WithParamInterface<IdleCase> {};

// Silence both ways for exactly the limit keeps a session; one nanosecond
// more ends it, whether the session's own task or the reaper notices first.
TEST_P(IdleSessions, EndAfterMoreThanTheLimitOfSilence) {
    auto config = testConfig();
    config.readDeadline = GetParam().readDeadline;
    config.reaperPeriod = GetParam().reaperPeriod;
    makeProxy(config);
    ASSERT_TRUE(start());

    const std::int64_t t0 = clock_.load();
    TestConsole console;
    console.send(payload(8), lan());
    ASSERT_TRUE(console.receive());
    ASSERT_EQ(status().sessions, 1);

    clock_ = t0 + idleLimit;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(status().sessions, 1) << "exactly the limit is not idle";

    clock_ = t0 + idleLimit + 1;
    EXPECT_TRUE(eventually([&] { return status().sessions == 0; }));

    console.send(payload(8), lan());
    ASSERT_TRUE(console.receive()) << "the console's next datagram opens a new session";
    EXPECT_EQ(status().sessions, 1);
    const auto got = remote_.received();
    EXPECT_NE(got[1].from, got.back().from) << "new session, new upstream socket";
}

INSTANTIATE_TEST_SUITE_P(Relay, IdleSessions,
                         ::testing::Values(IdleCase{"SessionTask", 20ms, std::chrono::hours(1)},
                                           IdleCase{"Reaper", std::chrono::hours(1), 20ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayFixture, TrafficFromTheConsoleAloneKeepsASessionOpen) {
    ASSERT_TRUE(start());
    remote_.setMode(FakeBedrockServer::Mode::Silent);
    TestConsole console;
    const std::int64_t t0 = clock_.load();
    console.send(payload(8), lan());
    ASSERT_TRUE(eventually([&] { return status().sessions == 1; }));
    clock_ = t0 + idleLimit;
    console.send(payload(8), lan());
    ASSERT_TRUE(remote_.waitForReceived(3));
    clock_ = t0 + idleLimit + 1000;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status().sessions, 1);
}

}  // namespace
}  // namespace velderhop::test
