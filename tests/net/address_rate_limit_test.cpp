#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/address_rate_limit.hpp"

namespace velderhop::net {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t start = 5'000'000'000'000;

// Each step asks `count` answers to `address` at `at` (ms after the start)
// and expects `allowed` of them; rates: 4 a second an address, 10 in all.
struct Step {
    std::uint32_t address;
    std::int64_t at;
    int count;
    int allowed;
    const char* why;
};

TEST(AddressRateLimitTest, BucketsPerAddressAndInTotal) {
    const Step steps[] = {
        {1, 0, 6, 4, "a full bucket, then nothing"},
        {1, 100, 1, 0, "a tenth of a second is not yet a token"},
        {1, 250, 2, 1, "a quarter of a second is one"},
        {2, 250, 6, 4, "another address has its own"},
        {3, 250, 6, 3, "what the total has left (10 + 2.5 refilled - 9 taken)"},
        {4, 250, 2, 0, "the total is spent for every address"},
        {1, 1250, 6, 4, "a second refills at most one bucket's worth"},
        {1, 900'000, 6, 4, "a long pause refills no more than a full bucket"},
        {5, 899'000, 3, 3, "a clock that went back refills nothing but does not lock out"},
    };
    AddressRateLimit limit({4, 10});
    for (const Step& s : steps) {
        int allowed = 0;
        for (int i = 0; i < s.count; ++i) allowed += limit.allow(s.address, start + s.at * ms);
        EXPECT_EQ(allowed, s.allowed) << s.why;
    }
}

// Spoofed addresses beyond the table's size cost no memory and cannot reset
// a console's bucket: a new address only takes a slot whose bucket is full.
TEST(AddressRateLimitTest, AFullTableRefusesNewAddressesAndKeepsBusyOnes) {
    AddressRateLimit limit({2, 1'000'000});
    const std::uint32_t console = 0x0A000001;
    EXPECT_TRUE(limit.allow(console, start));
    EXPECT_TRUE(limit.allow(console, start));
    int strangers = 0;
    for (std::uint32_t a = 0; a < 100'000; ++a) strangers += limit.allow(0xC0000000 + a, start);
    EXPECT_LE(strangers, static_cast<int>(AddressRateLimit::slots));
    EXPECT_FALSE(limit.allow(console, start)) << "the console's spent bucket was not replaced by a fresh one";
    // Once their buckets refill, the slots serve new addresses again.
    int later = 0;
    for (std::uint32_t a = 0; a < 100; ++a) later += limit.allow(0xD0000000 + a, start + 2'000 * ms);
    EXPECT_GE(later, 90);
}

}  // namespace
}  // namespace velderhop::net
