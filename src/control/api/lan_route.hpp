#pragma once

#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "control/api/relay_control.hpp"
#include "control/transport/envelope.hpp"
#include "net/interfaces.hpp"

namespace velderhop::control::api {

// net::interfaceAddresses, or a stand-in for it in tests.
using InterfaceList = std::function<Result<std::vector<net::InterfaceAddress>>()>;

// "/api/lan": GET; 200 with this PC's addresses and the consoles that the
// LAN port heard. The body is never read.
boost::asio::awaitable<transport::Response> handleLan(const transport::Request& req, RelayControl& relay,
                                                      const InterfaceList& interfaces);

}  // namespace velderhop::control::api
