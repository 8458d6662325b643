/*
 * Matches addresses against a table of networks and masks. The general overload unwraps an
 * IPv4-mapped address and leaves the decision to the IPv4 one.
 */
#include "net/source_rule.hpp"

#include <array>
#include <cstdint>

namespace velderhop::net {

namespace {

struct Range {
    std::uint32_t network;
    std::uint32_t mask;
};

constexpr std::array<Range, 6> localRanges{{
    {0x7F000000, 0xFF000000},  // 127.0.0.0/8 loopback
    {0x0A000000, 0xFF000000},  // 10.0.0.0/8
    {0xAC100000, 0xFFF00000},  // 172.16.0.0/12
    {0xC0A80000, 0xFFFF0000},  // 192.168.0.0/16
    {0xA9FE0000, 0xFFFF0000},  // 169.254.0.0/16 link-local
    {0x64400000, 0xFFC00000},  // 100.64.0.0/10 carrier-grade NAT
}};

}  // namespace

bool isLocalSource(const boost::asio::ip::address_v4& address) noexcept {
    const std::uint32_t bits = address.to_uint();
    for (const Range& r : localRanges)
        if ((bits & r.mask) == r.network) return true;
    return false;
}

bool isLocalSource(const boost::asio::ip::address& address) noexcept {
    if (address.is_v4()) return isLocalSource(address.to_v4());
    const auto v6 = address.to_v6();
    // Must precede the conversion, which throws for an address that is not mapped; in a noexcept
    // function that would end the program.
    if (!v6.is_v4_mapped()) return false;
    return isLocalSource(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
}

}  // namespace velderhop::net
