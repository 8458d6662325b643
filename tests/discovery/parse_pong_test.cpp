/*
 * Checks parsePong, which validates a pong datagram and splits its description into the fields of
 * a RemoteInfo. Small helpers start from a well-formed pong and damage one part at a time: a byte,
 * the length field, the tail. The refusal cases fix the order of the checks as well as their
 * messages, and the later tests cover splitting, filling up short records and where each member
 * comes from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/offline_message.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::discovery {
namespace {

using Fields = std::vector<std::string>;

// Twelve fields in 57 bytes. Field 6 (42) and field 10 (19140) differ from the GUIDs and ports the
// tests pass in, so a value taken from the wrong place shows up.
constexpr std::string_view full = "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19140;19141";
const std::string notBedrock = "remote replied, but it does not look like a Minecraft Bedrock server";
const std::string invalidDescription = "remote pong contains an invalid server description";
const std::string noPong = "remote did not return a Bedrock/RakNet pong";
const std::string badMagic = "remote returned an invalid RakNet pong";

Bytes pong(std::string_view description, std::uint64_t guid = 7) { return test::makePong({}, guid, description); }

// Offsets count from the start of the datagram: 0 is the id, 17 to 32 the magic, 33 and 34 the
// length. Working on a copy lets calls nest, which is how a case breaks two things at once.
Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

// Changes the declared length, high byte first, but not the real size, so the two can be made to
// disagree.
Bytes withLength(Bytes b, std::uint16_t length) {
    b[33] = static_cast<std::uint8_t>(length >> 8);
    b[34] = static_cast<std::uint8_t>(length);
    return b;
}

// n must not exceed b.size(), since the end iterator is not checked. The length field keeps its
// old value.
Bytes firstBytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// The length field is not raised, so the added bytes lie outside the description.
Bytes appended(Bytes b, std::string_view tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Size and id are judged first, then the magic, then the length, and last the text. The text needs
// at least six fields, the first being exactly "MCPE". In the last case a length of 12 cuts
// "MCPE;a;b;c;d;e" to "MCPE;a;b;c;d", which leaves five fields although the sixth is in the
// datagram.
TEST(ParsePong, RefusesWhatIsNoBedrockPong) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::string want;
    } cases[] = {
        {"empty", {}, noPong},
        {"34 bytes starting 0x1C", firstBytes(pong(full), 34), noPong},
        {"packet id 0x1D", with(pong(full), 0, 0x1D), noPong},
        {"bad id wins over bad magic", with(with(pong(full), 0, 0x01), 21, 0), noPong},
        {"first magic byte changed", with(pong(full), 17, 0x01), badMagic},
        {"last magic byte changed", with(pong(full), 32, 0x79), badMagic},
        {"bad magic wins over length 0", withLength(with(pong(full), 21, 0), 0), badMagic},
        {"length 0 with bytes after", withLength(pong(full), 0), invalidDescription},
        {"35-byte header, length 1", firstBytes(pong("M"), 35), invalidDescription},
        {"length one beyond the datagram", withLength(pong(full), full.size() + 1), invalidDescription},
        {"length 65535, short datagram", withLength(pong(full), 65535), invalidDescription},
        {"5 fields", pong("MCPE;a;b;c;d"), notBedrock},
        {"single field", pong("MCPE"), notBedrock},
        {"lower case", pong("mcpe;a;b;c;d;e"), notBedrock},
        {"blank before", pong(" MCPE;a;b;c;d;e"), notBedrock},
        {"blank after", pong("MCPE ;a;b;c;d;e"), notBedrock},
        {"longer", pong("MCPEX;a;b;c;d;e"), notBedrock},
        {"other letters", pong("MCEE;a;b;c;d;e"), notBedrock},
        {"fields beyond the length don't count", withLength(pong("MCPE;a;b;c;d;e"), 12), notBedrock},
    };
    for (const auto& c : cases) {
        const auto r = parsePong(c.datagram, "host", 1);
        ASSERT_FALSE(r.ok()) << c.name;
        // Some cases break two rules, so the exact message is what tells which check came first.
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(ParsePong, SplitsTheDescriptionIntoFields) {
    // Five semicolons make six fields, so "MCPE;;;;;" passes although five of them are empty.
    // Shorter records are filled up to twelve with empty strings, while longer ones keep what they
    // have and are neither cut nor filled.
    struct Case {
        const char* name;
        Bytes datagram;
        Fields want;
    } cases[] = {
        {"12 fields", pong(full),
         {"MCPE", "Remote", "594", "1.20.0", "3", "10", "42", "Sub", "Survival", "1", "19140", "19141"}},
        {"bytes after the description ignored", appended(pong(full), ";extra"),
         {"MCPE", "Remote", "594", "1.20.0", "3", "10", "42", "Sub", "Survival", "1", "19140", "19141"}},
        {"exactly 6 fields, extended to 12", pong("MCPE;Remote;594;1.20.0;3;10"),
         {"MCPE", "Remote", "594", "1.20.0", "3", "10", "", "", "", "", "", ""}},
        {"empty fields count", pong("MCPE;;;;;"), {"MCPE", "", "", "", "", "", "", "", "", "", "", ""}},
        {"trailing ; gives a 13th empty field", pong(std::string(full) + ";"),
         {"MCPE", "Remote", "594", "1.20.0", "3", "10", "42", "Sub", "Survival", "1", "19140", "19141", ""}},
        {"more fields stay", pong(std::string(full) + ";x;y"),
         {"MCPE", "Remote", "594", "1.20.0", "3", "10", "42", "Sub", "Survival", "1", "19140", "19141", "x", "y"}},
        {"no encoding required", pong("MCPE;\xff\xfe name\xc3;594;1.20.0;3;10;\x80"),
         {"MCPE", "\xff\xfe name\xc3", "594", "1.20.0", "3", "10", "\x80", "", "", "", "", ""}},
        {"no trimming", pong("MCPE; Remote ;594;1.20.0; 3;10"),
         {"MCPE", " Remote ", "594", "1.20.0", " 3", "10", "", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        const auto r = parsePong(c.datagram, "host", 1);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value()->Fields, c.want) << c.name;
    }
}

TEST(ParsePong, FillsTheRecordFromArgumentsHeaderAndFields) {
    // Field 6 holds a different number: the GUID comes from the header.
    const auto r = parsePong(pong(full, 0xFEDCBA9876543210), "play.example.net", 19150);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Refers into the record that r points to, so r has to stay alive while info is used.
    const RemoteInfo& info = *r.value();
    EXPECT_EQ(info.Host, "play.example.net");
    // The port comes from the argument; the description's own port fields say 19140 and 19141.
    EXPECT_EQ(info.Port, 19150);
    EXPECT_EQ(info.MOTD, "Remote");
    EXPECT_EQ(info.Protocol, "594");
    EXPECT_EQ(info.Version, "1.20.0");
    EXPECT_EQ(info.Players, "3");
    EXPECT_EQ(info.MaxPlayers, "10");
    EXPECT_EQ(info.SubMOTD, "Sub");
    EXPECT_EQ(info.GameMode, "Survival");
    EXPECT_EQ(info.ServerGUID, 0xFEDCBA9876543210u);
}

TEST(ParsePong, SixFieldsLeaveSubtitleAndGameModeEmpty) {
    const auto r = parsePong(pong("MCPE;Remote;594;1.20.0;3;10"), "h", 1);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The text ends at field 5, while these two members come from fields 7 and 8. They must come
    // out empty instead of being read past the end.
    EXPECT_EQ(r.value()->SubMOTD, "");
    EXPECT_EQ(r.value()->GameMode, "");
}

}  // namespace
}  // namespace velderhop::discovery
