/*
 * Checks buildPong, which turns a client's ping and a stored RemoteInfo into a pong datagram. The
 * tests feed it consolePing and a record from infoWith, then compare either the whole datagram or
 * the description that descriptionOf cuts from behind the 35-byte header. The pong takes its time
 * from the ping, its GUID from ServerGUID and its text from Fields, with names and ports rewritten
 * on the way. Failures come back in the result, and their messages are compared word for word.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "discovery/offline_message.hpp"

namespace velderhop::discovery {
namespace {

using Fields = std::vector<std::string>;

// Field 10 is 19140 and field 11 is empty, so texts ending in 19132;19133 show both port rules:
// field 10 is overwritten, field 11 is filled in only because it is empty.
const Fields remoteFields = {"MCPE", "Remote", "594", "1.20.0", "3", "10", "42", "Sub", "Survival", "1", "19140", ""};

// Leaves parsed members such as MOTD unset, so a name in the pong must have come from Fields or
// from an override.
RemoteInfo infoWith(Fields fields, std::uint64_t guid = 0xFEDCBA9876543210) {
    RemoteInfo info;
    info.ServerGUID = guid;
    info.Fields = std::move(fields);
    return info;
}

// A console's ping with recognisable time bytes.
const Bytes consolePing = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0xFF, 0xFF, 0x00,
                           0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78,
                           0, 0, 0, 0, 0, 0, 0, 9};

// The description of a pong, after checking that its length field agrees.
std::string descriptionOf(const Bytes& pong) {
    EXPECT_GE(pong.size(), 35u);
    // EXPECT_GE records a failure but carries on, so this return keeps the indexing and begin() +
    // 35 in range. ASSERT_GE would not compile in a function that returns a value.
    if (pong.size() < 35) return {};
    // High byte first: 0xFF 0xFF gives 65535. Demanding equality also catches stray bytes after
    // the description.
    EXPECT_EQ(static_cast<std::size_t>(pong[33] << 8 | pong[34]), pong.size() - 35);
    return std::string(pong.begin() + 35, pong.end());
}

TEST(BuildPong, WritesThePongByteForByte) {
    const auto r = buildPong(consolePing, infoWith(remoteFields), "", "");
    ASSERT_TRUE(r.ok()) << r.error().message();

    // 57 bytes, so the length fits the low byte and the high byte in want stays 0x00.
    const std::string description = "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133";
    Bytes want = {0x1C,
                  0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // the ping's time
                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,  // GUID of the record, not field 6
                  0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78,
                  0x00, static_cast<std::uint8_t>(description.size())};
    want.insert(want.end(), description.begin(), description.end());
    EXPECT_EQ(r.value(), want);
}

TEST(BuildPong, RewritesNamesAndPorts) {
    auto withField = [](std::size_t at, std::string value) {
        Fields f = remoteFields;
        f[at] = std::move(value);
        return f;
    };
    // Sanitizing, traced: " a;b\r\nc " loses its outer blanks, the semicolon becomes a comma so
    // that it cannot start a new field, and CR and LF become one space each, giving "a,b  c". A
    // six-field record is filled up to twelve, hence the five semicolons between 10 and 19132.
    struct Case {
        const char* name;
        Fields fields;
        std::string motd, subMotd;
        std::string want;
    } cases[] = {
        {"no overrides", remoteFields, "", "", "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133"},
        {"field 11 kept when set", withField(11, "20000"), "", "",
         "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19132;20000"},
        {"blank overrides keep the remote's", remoteFields, " \t ", "\t", 
         "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133"},
        {"Unicode blank override", remoteFields, "\u3000\u00a0", "\r\n",
         "MCPE;Remote;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133"},
        {"overrides replace", remoteFields, "Home", "Lobby",
         "MCPE;Home;594;1.20.0;3;10;42;Lobby;Survival;1;19132;19133"},
        {"override replaces an empty remote name", withField(1, ""), "Home", "",
         "MCPE;Home;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133"},
        {"overrides are sanitized", remoteFields, " a;b\r\nc ", "x;y",
         "MCPE;a,b  c;594;1.20.0;3;10;42;x,y;Survival;1;19132;19133"},
        {"six fields from a short record", Fields{"MCPE", "Remote", "594", "1.20.0", "3", "10"}, "", "",
         "MCPE;Remote;594;1.20.0;3;10;;;;;19132;19133"},
        {"trailing empty 13th field", Fields{"MCPE", "R", "1", "v", "0", "1", "", "", "", "", "", "", ""}, "", "",
         "MCPE;R;1;v;0;1;;;;;19132;19133;"},
        {"extra fields stay", Fields{"MCPE", "R", "1", "v", "0", "1", "", "", "", "", "", "", "x", "y"}, "", "",
         "MCPE;R;1;v;0;1;;;;;19132;19133;x;y"},
        {"bytes pass through", withField(1, "\xff\xfe"), "", "", 
         "MCPE;\xff\xfe;594;1.20.0;3;10;42;Sub;Survival;1;19132;19133"},
    };
    for (const auto& c : cases) {
        const RemoteInfo info = infoWith(c.fields);
        const auto r = buildPong(consolePing, info, c.motd, c.subMotd);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(descriptionOf(r.value()), c.want) << c.name;
        // infoWith received a copy, so c.fields still holds the input and would reveal an edit
        // made in the record.
        EXPECT_EQ(info.Fields, c.fields) << c.name << ": the record must not change";
    }
}

TEST(BuildPong, UsesOnlyBytesOneToEightOfThePing) {
    const RemoteInfo info = infoWith(remoteFields);

    // The id and the eight time bytes are the least that is accepted. Magic and GUID are absent
    // here, so the pong cannot depend on them.
    const Bytes nine(consolePing.begin(), consolePing.begin() + 9);
    const auto ok = buildPong(nine, info, "", "");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(Bytes(ok.value().begin() + 1, ok.value().begin() + 9), Bytes(nine.begin() + 1, nine.end()));

    for (std::size_t size : {0, 1, 8}) {
        const auto r = buildPong(Bytes(consolePing.begin(), consolePing.begin() + size), info, "", "");
        ASSERT_FALSE(r.ok()) << size;
        EXPECT_EQ(r.error().message(), "short client ping") << size;
    }
}

TEST(BuildPong, LimitsTheDescriptionTo65535Bytes) {
    // Pad field 9, which the pong leaves alone, so the whole text has `total` bytes.
    auto infoOfLength = [](std::size_t total) {
        // The ports already hold the values the pong writes, so rewriting them does not change the
        // length.
        Fields f = {"MCPE", "R", "1", "v", "0", "1", "", "", "", "", "19132", "19133"};
        // Starts at 11 for the separators between twelve fields. The fixed fields add 19, so rest
        // is 30 and a total of 65535 puts 65505 letters into field 9. A total below 30 would wrap
        // the unsigned subtraction.
        const std::size_t rest = std::accumulate(f.begin(), f.end(), std::size_t{11},
                                                 [](std::size_t n, const std::string& s) { return n + s.size(); });
        f[9] = std::string(total - rest, 'x');
        return infoWith(f);
    };

    const auto atLimit = buildPong(consolePing, infoOfLength(65535), "", "");
    ASSERT_TRUE(atLimit.ok()) << atLimit.error().message();
    EXPECT_EQ(atLimit.value().size(), 35u + 65535u);
    EXPECT_EQ(atLimit.value()[33], 0xFF);
    EXPECT_EQ(atLimit.value()[34], 0xFF);

    const auto over = buildPong(consolePing, infoOfLength(65536), "", "");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "LAN server description is too long");

    // The override can be what pushes it over.
    const auto overByName = buildPong(consolePing, infoOfLength(65535), "RR", "");
    // "RR" is one byte longer than "R", so the text grows from 65535 to 65536. The limit must be
    // applied after the override.
    ASSERT_FALSE(overByName.ok());
    EXPECT_EQ(overByName.error().message(), "LAN server description is too long");
}

}  // namespace
}  // namespace velderhop::discovery
