// The console's events on Windows: Ctrl+C and Ctrl+Break stay with the C
// runtime's signals; close, log-off and shut-down become SIGTERM, once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <winsock2.h>
#include <windows.h>

#include "app/console_events.hpp"
#include "app/console_events_windows.hpp"

namespace velderhop::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The stop signals as main registers them, and the first one that arrives.
class StopSignals : public ::testing::Test {
protected:
    StopSignals() {
        signals_.add(SIGINT);
        signals_.add(SIGTERM);
        watchConsoleEvents(signals_);
    }

    std::optional<int> next(std::chrono::milliseconds limit = 2s) {
        std::optional<int> got;
        signals_.async_wait([&](const boost::system::error_code& ec, int number) {
            if (!ec) got = number;
        });
        io_.run_for(limit);
        if (!got) {
            signals_.cancel();
            io_.run();
        }
        io_.restart();
        return got;
    }

    asio::io_context io_;
    asio::signal_set signals_{io_};
};

TEST_F(StopSignals, ClosingLogOffAndShutDownRaiseTerminationOnce) {
    EXPECT_FALSE(handleConsoleEvent(CTRL_C_EVENT, 0ms));
    EXPECT_FALSE(handleConsoleEvent(CTRL_BREAK_EVENT, 0ms));
    EXPECT_EQ(next(100ms), std::nullopt) << "Ctrl+C and Ctrl+Break are the C runtime's to raise";

    EXPECT_TRUE(handleConsoleEvent(CTRL_CLOSE_EVENT, 0ms));
    EXPECT_EQ(next(), SIGTERM);

    // The shutdown is under way: later events only wait.
    for (const DWORD event : {CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT, CTRL_CLOSE_EVENT})
        EXPECT_TRUE(handleConsoleEvent(event, 0ms)) << event;
    EXPECT_EQ(next(100ms), std::nullopt);
}

TEST_F(StopSignals, CtrlBreakIsAStopSignal) {
    // The C runtime raises SIGBREAK for Ctrl+Break; unregistered, it would end the process.
    ASSERT_EQ(std::raise(SIGBREAK), 0);
    EXPECT_EQ(next(), SIGBREAK);
}

}  // namespace
}  // namespace velderhop::app
