#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/udp.hpp>

namespace velderhop::net {

// The session key and log name of a console: dotted IPv4 address, ":", port.
std::string endpointText(const boost::asio::ip::udp::endpoint& ep);

// The console a log line is about, as a number: address and port.
inline std::uint64_t logSubject(const boost::asio::ip::udp::endpoint& ep) noexcept {
    const std::uint64_t address = ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0;
    return (address << 16) | ep.port();
}

struct EndpointHash {
    std::size_t operator()(const boost::asio::ip::udp::endpoint& ep) const noexcept;
};

}  // namespace velderhop::net
