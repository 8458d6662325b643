#pragma once

#include <boost/asio/ip/address.hpp>

namespace velderhop::net {

// True for an IPv4 address that a console on a home network can have:
// loopback, the private ranges, link-local and carrier-grade NAT. The LAN
// side answers and relays only for these, so a port forwarded by mistake
// does not open the link to the Internet.
bool isLocalSource(const boost::asio::ip::address& address) noexcept;

}  // namespace velderhop::net
