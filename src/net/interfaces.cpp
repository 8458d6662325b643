/*
 * Converts a netmask to a prefix length, stopping at the first zero bit: 0xFF00FF00 gives 8.
 */
#include "net/interfaces.hpp"

namespace velderhop::net {

int prefixLength(std::uint32_t netmask) noexcept {
    int n = 0;
    while (n < 32 && (netmask & (std::uint32_t{1} << (31 - n)))) ++n;
    return n;
}

}  // namespace velderhop::net
