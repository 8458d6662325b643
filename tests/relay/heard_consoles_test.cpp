// The fixed table of consoles heard on the LAN port, against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <random>

#include "relay/heard_consoles.hpp"

namespace velderhop::relay {
namespace {

std::vector<std::uint32_t> addressesOf(const std::vector<HeardConsoles::Entry>& entries) {
    std::vector<std::uint32_t> out;
    for (const auto& e : entries) out.push_back(e.address);
    return out;
}

TEST(HeardConsolesTest, CountsPingsPerAddressMostRecentFirst) {
    HeardConsoles heard;
    heard.pinged(0x0A000017, 100);
    heard.pinged(0x0A000018, 200);
    heard.pinged(0x0A000017, 300);
    heard.sessionOpened(0x0A000019, 400);  // joined without looking first
    const auto list = heard.mostRecent(32);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].address, 0x0A000019u);
    EXPECT_EQ(list[0].pings, 0);
    EXPECT_EQ(list[0].lastHeard, 400);
    EXPECT_EQ(list[1].address, 0x0A000017u);
    EXPECT_EQ(list[1].pings, 2);
    EXPECT_EQ(list[1].lastPing, 300);
    EXPECT_EQ(list[2].address, 0x0A000018u);
    EXPECT_EQ(list[2].pings, 1);
    EXPECT_EQ(heard.mostRecent(2).size(), 2u);
}

TEST(HeardConsolesTest, SessionMovesAnAddressUpButKeepsItsLastPing) {
    HeardConsoles heard;
    heard.pinged(1, 100);
    heard.pinged(2, 200);
    heard.sessionOpened(1, 300);
    const auto list = heard.mostRecent(32);
    EXPECT_EQ(addressesOf(list), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(list[0].lastPing, 100);
    EXPECT_EQ(list[0].lastHeard, 300);
}

TEST(HeardConsolesTest, FullTableDropsTheLeastRecentlyHeard) {
    HeardConsoles heard;
    for (std::uint32_t a = 1; a <= HeardConsoles::capacity; ++a) heard.pinged(a, a);
    heard.pinged(1, 1000);  // heard again: now the most recent
    heard.pinged(5000, 1001);
    EXPECT_EQ(heard.size(), HeardConsoles::capacity);
    const auto all = addressesOf(heard.mostRecent(1000));
    ASSERT_EQ(all.size(), HeardConsoles::capacity);
    EXPECT_EQ(all[0], 5000u);
    EXPECT_EQ(all[1], 1u);
    EXPECT_EQ(std::count(all.begin(), all.end(), 2u), 0) << "2 was the least recently heard";
    EXPECT_EQ(all.back(), 3u);
    // A dropped address starts again from nothing.
    heard.pinged(2, 1002);
    EXPECT_EQ(heard.mostRecent(1)[0].pings, 1);
}

TEST(HeardConsolesTest, ClearForgetsEverything) {
    HeardConsoles heard;
    for (std::uint32_t a = 1; a <= 300; ++a) heard.pinged(a, a);
    heard.clear();
    EXPECT_EQ(heard.size(), 0u);
    EXPECT_TRUE(heard.mostRecent(32).empty());
    heard.pinged(7, 1);
    EXPECT_EQ(addressesOf(heard.mostRecent(32)), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(heard.mostRecent(32)[0].pings, 1);
}

// A flood of random and clustered addresses, with repeats: the table must
// agree with a plain LRU list at every step (this exercises the index's
// removals, which shift probe runs back).
TEST(HeardConsolesTest, AgreesWithAPlainLruUnderChurn) {
    HeardConsoles heard;
    std::list<std::uint32_t> order;              // most recent first
    std::map<std::uint32_t, std::int64_t> pings;
    std::mt19937 random(12345);
    for (std::int64_t step = 1; step <= 20000; ++step) {
        std::uint32_t address;
        switch (random() % 3) {
            case 0: address = static_cast<std::uint32_t>(random()); break;
            case 1: address = 0xC0A80000u + random() % 400; break;      // a /23 and a bit
            default: address = (random() % 600) << 23; break;           // same hash neighbourhood
        }
        heard.pinged(address, step);
        order.remove(address);
        order.push_front(address);
        ++pings[address];
        if (order.size() > HeardConsoles::capacity) {
            pings.erase(order.back());
            order.pop_back();
        }
        if (step % 997 == 0 || step == 20000) {
            const auto list = heard.mostRecent(1000);
            ASSERT_EQ(addressesOf(list), std::vector<std::uint32_t>(order.begin(), order.end())) << "step " << step;
            for (const auto& e : list) ASSERT_EQ(e.pings, pings[e.address]) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace velderhop::relay
