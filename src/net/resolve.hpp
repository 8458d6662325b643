#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"

namespace velderhop::net {

// The host's first IPv4 address with the port; the resolver's own error otherwise.
boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint>> resolveIPv4(std::string host, std::int64_t port);

}  // namespace velderhop::net
