#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace velderhop::net {

// One IPv4 address of this PC, as the system shows its interface.
struct InterfaceAddress {
    std::string address;  // dotted decimal
    std::string name;     // Linux: the interface name; Windows: the adapter's friendly name, UTF-8
    int prefix = 0;       // length of the network part, 0 to 32
};

// The IPv4 addresses of the interfaces that are up, loopback excluded, in
// the system's order. These are the networks on which consoles can see the
// LAN entry.
Result<std::vector<InterfaceAddress>> interfaceAddresses();

// The prefix length of a netmask in host byte order: its leading one bits.
int prefixLength(std::uint32_t netmask) noexcept;

}  // namespace velderhop::net
