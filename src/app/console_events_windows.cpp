// The console's close, log-off and shut-down events as the termination signal.
#include "app/console_events.hpp"
#include "app/console_events_windows.hpp"

#include <atomic>
#include <csignal>

#include <winsock2.h>
#include <windows.h>

namespace velderhop::app {

namespace {

std::atomic<bool> termRaised{false};

BOOL WINAPI onConsoleEvent(DWORD event) { return handleConsoleEvent(event, consoleCloseGrace) ? TRUE : FALSE; }

}  // namespace

bool handleConsoleEvent(unsigned long event, std::chrono::milliseconds grace) {
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The signal set's handler posts the shutdown to the io_context.
        if (!termRaised.exchange(true)) std::raise(SIGTERM);
        // Returning lets the system end the process at once: hold this
        // thread instead. main's return ends the process, this thread with it.
        ::Sleep(static_cast<DWORD>(grace.count()));
        return true;
    default:
        return false;
    }
}

void watchConsoleEvents(boost::asio::signal_set& signals) {
    signals.add(SIGBREAK);
    // Called before the C runtime's handler, which ends the process on these events.
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace velderhop::app
