#pragma once

#include <boost/asio/awaitable.hpp>

#include "control/envelope.hpp"
#include "control/relay_control.hpp"

namespace velderhop::control {

// "/api/status": GET; 200 with the relay's status. The body is never read.
boost::asio::awaitable<Response> handleStatus(const Request& req, RelayControl& relay);

// "/api/start": POST {"host","port","motd","subMotd"}; 200 with the remote's
// description and the status taken after the start, 400 when refused or when
// the start fails.
boost::asio::awaitable<Response> handleStart(const Request& req, bool bodyTooLarge, RelayControl& relay);

// "/api/stop": POST with any body or none, which is never read; 200 with the
// status taken after the stop.
boost::asio::awaitable<Response> handleStop(const Request& req, RelayControl& relay);

}  // namespace velderhop::control
