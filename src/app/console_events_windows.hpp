#pragma once
// The console handler's decisions, apart from its registration, for tests.

#include <chrono>

namespace velderhop::app {

// Windows grants about 5 s after a close, log-off or shut-down event.
inline constexpr std::chrono::milliseconds consoleCloseGrace{4500};

// What the console handler does with `event` (a CTRL_*_EVENT): Ctrl+C and
// Ctrl+Break go on to the C runtime's handler, which raises SIGINT and
// SIGBREAK (returns false). Close, log-off and shut-down raise SIGTERM once,
// then wait until the process has ended or `grace` has passed (returns true).
bool handleConsoleEvent(unsigned long event, std::chrono::milliseconds grace);

}  // namespace velderhop::app
