/*
 * Checks buildPing, which makes the 33-byte unconnected ping, and isDiscoveryPing, which
 * recognises such datagrams. The layout under test is the id at 0, the time at 1, the magic at 9
 * and the GUID at 25. A freshly built ping also serves as the valid sample that the recognition
 * cases alter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "discovery/offline_message.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::discovery {
namespace {

std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Big-endian. Collecting the bits in an unsigned value avoids shifting into a sign bit; the cast
// comes last.
std::int64_t readInt64(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return static_cast<std::int64_t>(v);
}

TEST(BuildPing, LaysOutAnUnconnectedPing) {
    // Readings on both sides bracket the call, so the time can be checked without a fixed clock.
    const auto before = nowMillis();
    const Bytes ping = buildPing();
    const auto after = nowMillis();

    ASSERT_EQ(ping.size(), 33u);
    EXPECT_EQ(ping[0], 0x01);
    const auto sent = readInt64(ping, 1);
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
    EXPECT_TRUE(std::equal(test::rakNetMagic.begin(), test::rakNetMagic.end(), ping.begin() + 9));
    EXPECT_TRUE(std::equal(offlineMessageID.begin(), offlineMessageID.end(), test::rakNetMagic.begin()));
}

TEST(BuildPing, GivesEveryPingItsOwnGuid) {
    // Far more pings than milliseconds pass: a clock-based GUID would repeat.
    std::set<std::int64_t> guids;
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) guids.insert(readInt64(buildPing(), 25));
    // A set drops duplicates, so a single repeated GUID leaves fewer than 200 entries.
    EXPECT_EQ(guids.size(), static_cast<std::size_t>(count));
}

TEST(IsDiscoveryPing, ChecksLengthIdAndMagic) {
    const Bytes ping = buildPing();
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = ping;
        b[at] = value;
        return b;
    };
    // 25 bytes are id, time and magic (1 + 8 + 16), so a ping without its GUID still counts.
    struct Case {
        const char* name;
        Bytes datagram;
        bool want;
    } cases[] = {
        {"built ping", ping, true},
        {"open connection ping 0x02", with(0, 0x02), true},
        {"exactly 25 bytes", Bytes(ping.begin(), ping.begin() + 25), true},
        {"24 bytes", Bytes(ping.begin(), ping.begin() + 24), false},
        {"empty", {}, false},
        {"id 0x00", with(0, 0x00), false},
        {"id 0x03", with(0, 0x03), false},
        {"id 0x1C (a pong)", with(0, 0x1C), false},
        {"first magic byte changed", with(9, 0x01), false},
        {"last magic byte changed", with(24, 0x79), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDiscoveryPing(c.datagram), c.want) << c.name;
}

}  // namespace
}  // namespace velderhop::discovery
