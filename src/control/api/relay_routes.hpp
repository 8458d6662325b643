#pragma once

#include <boost/asio/awaitable.hpp>

#include "control/transport/envelope.hpp"
#include "control/api/relay_control.hpp"

namespace velderhop::control::api {

// "/api/status": GET; 200 with the relay's status. The body is never read.
boost::asio::awaitable<transport::Response> handleStatus(const transport::Request& req, RelayControl& relay);

// "/api/start": POST {"host","port","motd","subMotd"}; 200 with the remote's
// description and the status taken after the start, 400 when refused or when
// the start fails.
boost::asio::awaitable<transport::Response> handleStart(const transport::Request& req, bool bodyTooLarge, RelayControl& relay);

// "/api/stop": POST with any body or none, which is never read; 200 with the
// status taken after the stop.
boost::asio::awaitable<transport::Response> handleStop(const transport::Request& req, RelayControl& relay);

}  // namespace velderhop::control::api
