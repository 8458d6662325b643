/*
 * Checks the exact bytes that writeJson makes of toJson(addresses, lan). Each table row pairs an
 * address list and a relay snapshot with the full JSON text expected, and one parameterised test
 * compares whole strings. That pins key order, escaping, array order and the presence of optional
 * keys at once, so a change to one of them fails here. Keys come out in alphabetical order at each
 * level, and empty lists are written as [] instead of being left out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/codec/lan_json.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::codec {
namespace {

using ::velderhop::test::PrintTo;

struct LanCase {
    const char* name;
    std::vector<net::InterfaceAddress> addresses;
    // Filled by position: running time in milliseconds, the consoles, then the link's transports.
    // An empty {} gives no consoles and runningForMs 0.
    relay::LanSnapshot lan;
    // Held without the final newline that writeJson adds; the test appends it before comparing.
    std::string json;
};

class LanJsonTest : public ::testing::TestWithParam<LanCase> {};

TEST_P(LanJsonTest, WritesExactBytes) {
    const LanCase& c = GetParam();
    EXPECT_EQ(writeJson(toJson(c.addresses, c.lan)), c.json + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanJsonTest,
    ::testing::Values(
        LanCase{"StoppedWithoutNetwork", {}, {}, R"({"addresses":[],"consoles":[],"runningForMs":0})"},
        LanCase{"AsTheIssueShowsIt",
                {{"192.168.1.10", "Wi-Fi", 24}},
                {35000, {{"192.168.1.23", true, 850, 42, "raknet"}}, {}},
                R"({"addresses":[{"address":"192.168.1.10","name":"Wi-Fi","prefix":24}],)"
                R"("consoles":[{"address":"192.168.1.23","joined":true,"lastPingAgoMs":850,"pings":42}],)"
                R"("runningForMs":35000})"},
        // Adapter names come from the system: any UTF-8, escaped like every text.
        LanCase{"NamesAreEscaped",
                {{"10.1.2.3", "Ethernet \"Büro\" <2>", 16}, {"172.16.0.1", std::string("bad\xff", 4), 32}},
                {},
                R"({"addresses":[{"address":"10.1.2.3","name":"Ethernet \"Büro\" \u003c2\u003e","prefix":16},)"
                R"({"address":"172.16.0.1","name":"bad\ufffd","prefix":32}],"consoles":[],"runningForMs":0})"},
        LanCase{"ConsolesKeepTheRelaysOrder",
                {},
                {61000, {{"127.0.0.3", false, 0, 7, "raknet"}, {"127.0.0.2", true, 4000, 0, "raknet"}}, {}},
                R"({"addresses":[],"consoles":[{"address":"127.0.0.3","joined":false,"lastPingAgoMs":0,"pings":7},)"
                R"({"address":"127.0.0.2","joined":true,"lastPingAgoMs":4000,"pings":0}],"runningForMs":61000})"},
        // A RakNet link's consoles keep their form; with NetherNet every console names its port's transport.
        LanCase{"RakNetLinkLeavesTransportsOut",
                {},
                {1000, {{"192.168.1.5", false, 10, 1, "raknet"}}, {"raknet"}},
                R"({"addresses":[],"consoles":[{"address":"192.168.1.5","joined":false,"lastPingAgoMs":10,"pings":1}],)"
                R"("runningForMs":1000})"},
        LanCase{"NetherNetLinkNamesEachConsolesTransport",
                {},
                {1000, {{"192.168.1.6", true, 5, 2, "nethernet"}, {"192.168.1.5", false, 10, 1, "raknet"}},
                 {"raknet", "nethernet"}},
                R"({"addresses":[],"consoles":[{"address":"192.168.1.6","joined":true,"lastPingAgoMs":5,"pings":2,)"
                R"("transport":"nethernet"},{"address":"192.168.1.5","joined":false,"lastPingAgoMs":10,"pings":1,)"
                R"("transport":"raknet"}],"runningForMs":1000})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velderhop::control::codec
