/*
 * Asks isLocalSource about the ends of the local IPv4 ranges, their outside neighbours and a few
 * public, special and IPv6 addresses.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "net/source_rule.hpp"

namespace velderhop::net {
namespace {

// The edges of each local range, and their neighbours outside it.
TEST(SourceRuleTest, LocalRangesAndTheirEdges) {
    // The second byte decides in two of the ranges: 172.16 to 172.31 and 100.64 to 100.127 are
    // local. An IPv4-mapped IPv6 address counts by the IPv4 address inside it, while ::1 and
    // fe80::1 are not local here.
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.255.255", true}, {"126.255.255.255", false}, {"128.0.0.0", false},
        {"10.0.0.0", true},        {"10.255.255.255", true},  {"9.255.255.255", false},   {"11.0.0.0", false},
        {"172.16.0.0", true},      {"172.31.255.255", true},  {"172.15.255.255", false},  {"172.32.0.0", false},
        {"192.168.0.0", true},     {"192.168.255.255", true}, {"192.167.255.255", false}, {"192.169.0.0", false},
        {"169.254.0.0", true},     {"169.254.255.255", true}, {"169.253.255.255", false}, {"169.255.0.0", false},
        {"100.64.0.0", true},      {"100.127.255.255", true}, {"100.63.255.255", false},  {"100.128.0.0", false},
        {"0.0.0.0", false},        {"8.8.8.8", false},        {"198.51.100.7", false},    {"255.255.255.255", false},
        {"224.0.0.1", false},      {"::ffff:192.168.1.20", true}, {"::ffff:8.8.8.8", false}, {"::1", false},
        {"fe80::1", false},
    };
    // make_address throws on text it cannot parse, so a mistyped row fails the test.
    for (const auto& c : cases)
        EXPECT_EQ(isLocalSource(boost::asio::ip::make_address(c.address)), c.local) << c.address;
}

}  // namespace
}  // namespace velderhop::net
