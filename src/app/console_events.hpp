#pragma once

#include <boost/asio/signal_set.hpp>

namespace velderhop::app {

// Windows only (nothing elsewhere): adds Ctrl+Break to `signals`, and makes
// closing the console window, logging off and shutting down raise SIGTERM,
// holding the process for up to consoleCloseGrace meanwhile so the shutdown
// can run; the system ends the process once the console handler returns.
// Call once `signals` holds SIGTERM.
#ifdef _WIN32
void watchConsoleEvents(boost::asio::signal_set& signals);
#else
inline void watchConsoleEvents(boost::asio::signal_set&) {}
#endif

}  // namespace velderhop::app
