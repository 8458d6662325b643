#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

namespace velderhop::net {

// True for a source that cannot come from the Internet: loopback, the
// private ranges, link-local and carrier-grade NAT. A console on a home
// network always has such an address; answering only these keeps the LAN
// port from being a reflector wherever it is reachable from outside.
bool isLocalSource(const boost::asio::ip::address_v4& address) noexcept;
// IPv6 and IPv4-mapped sources: only the mapped form of a local IPv4 address.
bool isLocalSource(const boost::asio::ip::address& address) noexcept;

}  // namespace velderhop::net
