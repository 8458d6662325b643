/*
 * Checks the count of leading ones against fixed masks, and the interface listing against
 * properties that hold on whatever machine runs the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "net/interfaces.hpp"

namespace velderhop::net {
namespace {

TEST(PrefixLengthTest, CountsTheLeadingOnes) {
    // 0xFFFFF000 has five F digits of four ones each, so its prefix is 20.
    const struct {
        std::uint32_t mask;
        int prefix;
    } cases[] = {{0x00000000, 0}, {0x80000000, 1}, {0xFF000000, 8}, {0xFFFFF000, 20},
                 {0xFFFFFF00, 24}, {0xFFFFFFFE, 31}, {0xFFFFFFFF, 32}};
    for (const auto& c : cases) EXPECT_EQ(prefixLength(c.mask), c.prefix) << std::hex << c.mask;
}

// Whatever this machine has: named IPv4 interfaces, loopback left out.
TEST(InterfaceAddressesTest, ListsNamedIpv4AddressesWithoutLoopback) {
    const auto list = interfaceAddresses();
    ASSERT_TRUE(list) << list.error().message();
    for (const auto& a : list.value()) {
        EXPECT_FALSE(a.name.empty()) << a.address;
        EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address << " " << a.name;
        EXPECT_EQ(std::count(a.address.begin(), a.address.end(), '.'), 3) << a.address;
        EXPECT_GE(a.prefix, 0);
        EXPECT_LE(a.prefix, 32);
    }
}

}  // namespace
}  // namespace velderhop::net
