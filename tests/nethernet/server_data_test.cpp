/*
 * Checks encodeServerData and decodeServerData against literal hex, so that a mistake made alike
 * in both cannot cancel out in a round trip. sample() and sampleHex are the same record, once as
 * fields and once as bytes, and must change together. The tests alter a field, a byte or the
 * length of that pair, or bring short hex of their own, then look at the bytes, the decoded value
 * or the error text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "nethernet/hex.hpp"
#include "nethernet/server_data.hpp"

namespace velderhop::nethernet {
namespace {

using test::fromHex;
using test::toHex;

// The version, the editor and self-signed flags, the transport layer and the connection type are
// left at ServerData's defaults, so sampleHex pins those defaults too.
ServerData sample() {
    ServerData d;
    d.serverName = "Velderhop";
    d.levelName = "World";
    d.gameType = 1;
    d.playerCount = 3;
    d.maxPlayerCount = 10;
    d.hardcore = true;
    d.onlineSignIn = true;
    d.nonce = "ab12";
    return d;
}

// The literals join into 37 bytes. Each text has its length in front, and the two player counts
// are four bytes each, lowest byte first.
const std::string sampleHex =
    "06"                          // version
    "09" "56656c646572686f70"     // "Velderhop"
    "05" "576f726c64"             // "World"
    "02"                          // game type 1, zigzag
    "03000000" "0a000000"         // players, max players
    "00" "01" "01" "00"           // editor, hardcore, online sign-in, self-signed sign-in
    "04" "61623132"               // nonce "ab12"
    "04" "08";                    // transport layer 2, connection type 4

TEST(ServerData, WritesVersion6ByteForByte) {
    const auto enc = encodeServerData(sample());
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    EXPECT_EQ(toHex(enc.value()), sampleHex);
    const auto dec = decodeServerData(enc.value());
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(dec.value(), sample());
}

TEST(ServerData, EncodesNumbersAndLengthsAtTheirLimits) {
    struct Case {
        const char* name;
        // Zigzag turns -1 into 1, the int32 maximum into 2^32-2 and the minimum into 2^32-1, so
        // both limits fill five varint bytes. The name sizes sit where the length grows: 127 fits
        // in seven bits, 128 needs a second byte and 16384, which is 2^14, a third.
        std::int32_t gameType;
        std::size_t nameSize;
        std::string gameTypeHex;
        std::string nameLengthHex;
    } cases[] = {
        {"survival, empty name", 0, 0, "00", "00"},
        {"adventure, 127 bytes", 2, 127, "04", "7f"},
        {"-1, 128 bytes", -1, 128, "01", "8001"},
        {"int32 max, 300 bytes", std::numeric_limits<std::int32_t>::max(), 300, "feffffff0f", "ac02"},
        {"int32 min, 16384 bytes", std::numeric_limits<std::int32_t>::min(), 16384, "ffffffff0f", "808001"},
    };
    for (const auto& c : cases) {
        ServerData d = sample();
        d.gameType = c.gameType;
        d.serverName = std::string(c.nameSize, 'n');
        const auto enc = encodeServerData(d);
        ASSERT_TRUE(enc.ok()) << c.name;
        const std::string hex = toHex(enc.value());
        EXPECT_EQ(hex.substr(2, c.nameLengthHex.size()), c.nameLengthHex) << c.name;
        // Counted in hex digits, two to a byte: version, name length, name, the level name's
        // length byte, then the 10 digits of "World". With an empty name this is 2 + 2 + 0 + 2 +
        // 10 = 16.
        const std::size_t gameTypeAt = 2 + c.nameLengthHex.size() + 2 * c.nameSize + 2 + 10;
        EXPECT_EQ(hex.substr(gameTypeAt, c.gameTypeHex.size()), c.gameTypeHex) << c.name;
        const auto dec = decodeServerData(enc.value());
        ASSERT_TRUE(dec.ok()) << c.name << ": " << dec.error().message();
        EXPECT_EQ(dec.value(), d) << c.name;
    }
}

TEST(ServerData, RefusesUnknownVersions) {
    ServerData d = sample();
    for (const std::uint8_t v : {0, 3, 5, 7, 255}) {
        d.version = v;
        const auto enc = encodeServerData(d);
        // int(v) prints the number; a bare uint8_t would be streamed as a character.
        ASSERT_FALSE(enc.ok()) << int(v);
        EXPECT_EQ(enc.error().message(), "unknown server data version " + std::to_string(v));
        Bytes bytes = fromHex(sampleHex);
        bytes[0] = v;
        EXPECT_FALSE(decodeServerData(bytes).ok()) << int(v);
    }
    EXPECT_TRUE(isKnownServerDataVersion(6));
    EXPECT_FALSE(isKnownServerDataVersion(7));
}

TEST(ServerData, RefusesTruncatedAndLyingData) {
    const Bytes whole = fromHex(sampleHex);
    // Every cut short of the end fails, and says why.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const auto r = decodeServerData(ByteView(whole).first(n));
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_NE(r.error().message().find("server data"), std::string::npos) << n << ": " << r.error().message();
    }
    struct Case {
        const char* name;
        std::string hex;
        // A fifth length byte of 1f sets bit 32, one more than 32 bits hold. In the last row both
        // names are empty, so the endless varint falls on the game type and gets the general
        // message, not the one for text lengths.
        std::string want;
    } cases[] = {
        {"name length beyond the data", "06" "7f" "41", "server data: text length beyond the data"},
        {"name length 2^32-1", "06" "ffffffff0f" "41", "server data: text length beyond the data"},
        {"name length varint over 32 bits", "06" "ffffffff1f", "server data: truncated or bad text length"},
        {"name length varint of 6 bytes", "06" "808080808000", "server data: truncated or bad text length"},
        {"game type varint never ends", "06" "00" "00" "ffffffffff", "server data: truncated or bad varint"},
    };
    for (const auto& c : cases) {
        const auto r = decodeServerData(fromHex(c.hex));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(ServerData, IgnoresBytesAfterTheLastFieldAndReadsAnyNonZeroAsTrue) {
    Bytes bytes = fromHex(sampleHex + "ffff");
    // Counted back from the end: two extra bytes, two one-byte numbers, five bytes of nonce, then
    // three flags. That is 39 - 12 = 27, and a field added after the flags shifts it.
    bytes[bytes.size() - 2 - 2 - 5 - 3] = 0x02;  // hardcore
    const auto r = decodeServerData(bytes);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), sample());
}

}  // namespace
}  // namespace velderhop::nethernet
