#include "relay/relay_fixture.hpp"
#include "support/named_case.hpp"

namespace velderhop::test {
namespace {

using ::velderhop::test::PrintTo;

using namespace std::chrono_literals;

constexpr std::int64_t idleLimit = 300'000'000'000;
constexpr std::int64_t unansweredLimit = relay::unansweredIdleLimitNanos;
constexpr std::int64_t hour = 3'600'000'000'000;

struct IdleCase {
    const char* name;
    std::chrono::milliseconds readDeadline;
    std::chrono::milliseconds reaperPeriod;
};

class IdleSessions : public RelayFixture, public ::testing::WithParamInterface<IdleCase> {
protected:
    void SetUp() override {
        auto config = testConfig();
        config.readDeadline = GetParam().readDeadline;
        config.reaperPeriod = GetParam().reaperPeriod;
        makeProxy(config);
        ASSERT_TRUE(start());
    }
};

// Silence both ways for exactly the limit keeps a session; one nanosecond
// more ends it, whether the session's own task or the reaper notices first.
TEST_P(IdleSessions, EndAfterMoreThanTheLimitOfSilence) {
    const std::int64_t t0 = idleClock_.load();
    TestConsole console;
    console.send(payload(8), lan());
    ASSERT_TRUE(console.receive());
    ASSERT_EQ(status().sessions, 1);

    idleClock_ = t0 + idleLimit;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(status().sessions, 1) << "exactly the limit is not idle";

    idleClock_ = t0 + idleLimit + 1;
    EXPECT_TRUE(eventually([&] { return status().sessions == 0; }));

    console.send(payload(8), lan());
    ASSERT_TRUE(console.receive()) << "the console's next datagram opens a new session";
    EXPECT_EQ(status().sessions, 1);
    const auto got = remote_.received();
    EXPECT_NE(got[1].from, got.back().from) << "new session, new upstream socket";
}

// A session the remote never answered (a lost or spoofed datagram) ends after
// the short limit; one answer gives it the full limit.
TEST_P(IdleSessions, UnansweredEndAfterTheShortLimit) {
    remote_.setMode(FakeBedrockServer::Mode::Silent);
    const std::int64_t t0 = idleClock_.load();
    TestConsole console;
    console.send(payload(8), lan());
    ASSERT_TRUE(remote_.waitForReceived(2));  // the start's probe, then the datagram
    ASSERT_EQ(status().sessions, 1);

    idleClock_ = t0 + unansweredLimit;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(status().sessions, 1) << "exactly the short limit is not idle";
    idleClock_ = t0 + unansweredLimit + 1;
    EXPECT_TRUE(eventually([&] { return status().sessions == 0; }));
}

TEST_P(IdleSessions, AnsweredOutliveTheShortLimit) {
    const std::int64_t t0 = idleClock_.load();
    TestConsole console;
    console.send(payload(8), lan());
    ASSERT_TRUE(console.receive());
    idleClock_ = t0 + unansweredLimit + 1;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(status().sessions, 1);
}

// Steps of the wall clock (NTP after a boot without a real-time clock) change
// nothing: only the monotonic clock's silence ends a session.
struct ClockStep {
    const char* name;
    std::int64_t wallStep;
    std::int64_t idleStep;
    bool stays;
};

TEST_P(IdleSessions, OnlyTheMonotonicClockCounts) {
    const ClockStep steps[] = {
        {"wall forward a day, monotonic still", 24 * hour, 0, true},
        {"wall back a day, monotonic past the limit", -24 * hour, idleLimit + 1, false},
        {"wall back an hour, monotonic at the limit", -hour, idleLimit, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        TestConsole console;
        console.send(payload(8), lan());
        ASSERT_TRUE(console.receive());
        ASSERT_EQ(status().sessions, 1);
        clock_ += step.wallStep;
        idleClock_ += step.idleStep;
        if (step.stays) {
            std::this_thread::sleep_for(150ms);
            EXPECT_EQ(status().sessions, 1);
        } else {
            EXPECT_TRUE(eventually([&] { return status().sessions == 0; }));
        }
        idleClock_ += idleLimit + 1;  // ends what is left before the next step
        ASSERT_TRUE(eventually([&] { return status().sessions == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Relay, IdleSessions,
                         ::testing::Values(IdleCase{"SessionTask", 20ms, std::chrono::hours(1)},
                                           IdleCase{"Reaper", std::chrono::hours(1), 20ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// The remote stays silent: the console's own datagrams keep the session.
TEST_F(RelayFixture, TrafficFromTheConsoleAloneKeepsASessionOpen) {
    ASSERT_TRUE(start());
    remote_.setMode(FakeBedrockServer::Mode::Silent);
    TestConsole console;
    const std::int64_t t0 = idleClock_.load();
    console.send(payload(8), lan());
    ASSERT_TRUE(eventually([&] { return status().sessions == 1; }));
    idleClock_ = t0 + unansweredLimit;
    console.send(payload(8), lan());
    ASSERT_TRUE(remote_.waitForReceived(3));
    idleClock_ = t0 + unansweredLimit + 1000;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status().sessions, 1);
}

}  // namespace
}  // namespace velderhop::test
