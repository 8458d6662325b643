/*
 * Turns a UDP endpoint into text and into a hash.
 */
#include "net/endpoint.hpp"

#include <functional>

namespace velderhop::net {

std::string endpointText(const boost::asio::ip::udp::endpoint& ep) {
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// IPv6 endpoints hash by port alone: they collide more, but equality still separates them.
std::size_t EndpointHash::operator()(const boost::asio::ip::udp::endpoint& ep) const noexcept {
    const auto addr = ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0u;
    return std::hash<std::uint64_t>{}((std::uint64_t{addr} << 16) | ep.port());
}

}  // namespace velderhop::net
