/*
 * Tests an IPv4 address against a fixed table of ranges. An IPv6 address is refused, even one that
 * maps an IPv4 address.
 */
#include "net/local_source.hpp"

#include <array>
#include <cstdint>

namespace velderhop::net {

namespace {

// Bits of network beyond the prefix must be zero, or nothing would match.
struct Range {
    std::uint32_t network;
    int prefix;
};

constexpr std::uint32_t dotted(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr std::array<Range, 6> localRanges{{
    {dotted(127, 0, 0, 0), 8},
    {dotted(10, 0, 0, 0), 8},
    {dotted(172, 16, 0, 0), 12},
    {dotted(192, 168, 0, 0), 16},
    {dotted(169, 254, 0, 0), 16},
    {dotted(100, 64, 0, 0), 10},
}};

}  // namespace

bool isLocalSource(const boost::asio::ip::address& address) noexcept {
    if (!address.is_v4()) return false;
    const std::uint32_t a = address.to_v4().to_uint();
    for (const Range& r : localRanges) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.prefix);
        if ((a & mask) == r.network) return true;
    }
    return false;
}

}  // namespace velderhop::net
