// Repeated log lines with a clock the test moves: which lines come out, when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/error.hpp>

#include "common/log_repeats.hpp"

namespace velderhop {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace error = boost::asio::error;

class LogRepeatsTest : public ::testing::Test {
protected:
    // Logs a relay failure for the console `subject` at the current time.
    void fail(const boost::system::error_code& cause, std::uint64_t subject = 1) {
        repeats.log("relay to remote error", cause, subject, [&] {
            ++formatted;
            return "relay to remote error for 192.168.1." + std::to_string(subject) + ":51234: " + cause.message();
        });
    }

    std::vector<std::string> take() { return std::exchange(lines, {}); }

    LogRepeats::Clock::time_point now{};
    std::vector<std::string> lines;
    int formatted = 0;
    LogRepeats repeats{10s, [this] { return now; }, [this](std::string_view l) { lines.emplace_back(l); }};
};

const std::string unreachable =
    "relay to remote error for 192.168.1.1:51234: " + boost::system::error_code(error::network_unreachable).message();

TEST_F(LogRepeatsTest, BurstIsOneLineThenOneSummaryPerWindow) {
    for (int i = 0; i < 271; ++i) {
        fail(error::network_unreachable);
        now += 30ms;
    }
    EXPECT_THAT(take(), ElementsAre(unreachable));
    EXPECT_EQ(formatted, 1);  // repeats are never formatted
    repeats.flushDue();       // the window is still open
    EXPECT_THAT(take(), IsEmpty());

    // Still failing after the window: its summary, and a new window starts.
    now = LogRepeats::Clock::time_point{} + 10s;
    fail(error::network_unreachable);
    EXPECT_THAT(take(), ElementsAre(unreachable + " (repeated 270 times in the last 10 s)"));

    // Failures stopped: the summary comes all the same, from the flush.
    now += 9s;
    repeats.flushDue();
    EXPECT_THAT(take(), IsEmpty());
    now += 1s;
    repeats.flushDue();
    EXPECT_THAT(take(), ElementsAre(unreachable + " (repeated 1 time in the last 10 s)"));

    // A window without repeats ends the burst quietly; the next failure is a
    // first line again.
    now += 10s;
    repeats.flushDue();
    EXPECT_THAT(take(), IsEmpty());
    fail(error::network_unreachable);
    EXPECT_THAT(take(), ElementsAre(unreachable));
    EXPECT_EQ(formatted, 2);
}

TEST_F(LogRepeatsTest, KeyIsKindAndCause) {
    struct Case {
        const char* what;
        boost::system::error_code cause;
        std::uint64_t subject;
        bool written;
    };
    const Case cases[] = {
        {"first line", error::network_unreachable, 1, true},
        {"same cause, same console", error::network_unreachable, 1, false},
        {"same cause, another console", error::network_unreachable, 2, false},
        {"another cause", error::connection_refused, 1, true},
        {"that cause again", error::connection_refused, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fail(c.cause, c.subject);
        EXPECT_EQ(take().size(), c.written ? 1u : 0u);
    }
    repeats.log("LAN read error", boost::system::error_code(error::network_unreachable), 0,
                [] { return std::string("LAN read error: x"); });
    EXPECT_THAT(take(), ElementsAre("LAN read error: x"));  // another kind, same cause

    now += 10s;
    repeats.flushDue();
    EXPECT_THAT(take(), ElementsAre(unreachable + " (repeated 2 times in the last 10 s, also for others)",
                                    "relay to remote error for 192.168.1.1:51234: " +
                                        boost::system::error_code(error::connection_refused).message() +
                                        " (repeated 1 time in the last 10 s, also for others)"));
}

TEST_F(LogRepeatsTest, TextCausesAndPendingSummaryAtShutdown) {
    const auto sessionError = [&](std::string_view cause) {
        repeats.log("session error", cause, 7, [&] { return "session error for c: " + std::string(cause); });
    };
    sessionError("too many open files");
    sessionError("too many open files");
    sessionError("too many open files");
    sessionError("no buffer space");
    now += 2400ms;
    EXPECT_EQ(repeats.nextDue(), LogRepeats::Clock::time_point{} + 10s);
    repeats.flushAll();  // shutdown: nothing pending is lost, the time is what passed
    EXPECT_THAT(take(), ElementsAre("session error for c: too many open files", "session error for c: no buffer space",
                                    "session error for c: too many open files (repeated 2 times in the last 2 s)"));
    EXPECT_EQ(repeats.nextDue(), std::nullopt);
}

}  // namespace
}  // namespace velderhop
