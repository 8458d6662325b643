#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "control/transport/envelope.hpp"
#include "discovery/remote_info.hpp"

namespace velderhop::control::api {

// relay::probeLinkInfo (RakNet and NetherNet, as a start probes), or a
// stand-in for it in tests.
using ProbeFunction = std::function<boost::asio::awaitable<Result<discovery::RemoteInfoPtr>>(
    std::string host, std::int64_t port, std::chrono::nanoseconds timeout)>;

// "/api/probe": POST {"host","port"}; 200 with the server's description, 400
// for a refused request, 502 when the server answers on neither transport.
boost::asio::awaitable<transport::Response> handleProbe(const transport::Request& req, bool bodyTooLarge, const ProbeFunction& probe);

}  // namespace velderhop::control::api
