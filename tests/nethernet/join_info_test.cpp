/*
 * Follows a server's join info from its JSON body to the two forms made from it: the remote
 * description with its text fields, and the server data for the LAN advert. The parsing tests
 * separate what may be missing from what must be refused. The later tests start from fullInfo(),
 * so they depend on the mapping and not on the parser. They also cover the limits applied to
 * numbers and names that come from the remote.
 */
#include <gtest/gtest.h>

#include "nethernet/hex.hpp"
#include "nethernet/join_info.hpp"
#include "nethernet/lan_advert.hpp"

namespace velderhop::nethernet {
namespace {

const std::string full =
    R"({"name":"Remote","protocol":944,"version":"1.26.50","level":"Bedrock level","players":3,"maxPlayers":10,"gameType":1})";

// The parsed form of full. The values are given by position: name, protocol, version, level,
// players, maxPlayers, gameType.
JoinInfo fullInfo() {
    return {"Remote", 944, "1.26.50", "Bedrock level", 3, 10, 1};
}

TEST(JoinInfo, ReadsTheFieldsAndLeavesMissingOnesEmpty) {
    // Missing text is an empty string and a missing number holds no value, which is not the same
    // as 0. An empty body counts as join info with nothing in it. 9007199254740993 is 2^53+1,
    // which a double cannot hold, so the row fails if integers pass through one. 3.0 and 1e2 are
    // accepted because they are whole.
    struct Case {
        const char* name;
        std::string body;
        JoinInfo want;
    } cases[] = {
        {"all fields", full, fullInfo()},
        {"empty body", "", {"", {}, "", "", {}, {}, {}}},
        {"blank body", " \r\n\t", {"", {}, "", "", {}, {}, {}}},
        {"empty object", "{}", {"", {}, "", "", {}, {}, {}}},
        {"nulls are missing", R"({"name":null,"players":null})", {"", {}, "", "", {}, {}, {}}},
        {"unknown keys and nesting ignored", R"({"name":"A","motd":{"x":[1,2,{"y":null}]},"extra":true})", {"A", {}, "", "", {}, {}, {}}},
        {"whole doubles", R"({"players":3.0,"maxPlayers":1e2})", {"", {}, "", "", 3, 100, {}}},
        {"negative and large numbers", R"({"protocol":-1,"players":9007199254740993})",
         {"", -1, "", "", 9007199254740993, {}, {}}},
        {"escapes and UTF-8", R"({"name":"Caf\u00e9 \"A\"","level":"日本"})", {"Café \"A\"", {}, "", "日本", {}, {}, {}}},
        {"white space around", " \n{\"gameType\":2}\n ", {"", {}, "", "", {}, {}, 2}},
    };
    for (const auto& c : cases) {
        const auto r = parseJoinInfo(c.body);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(JoinInfo, RefusesWhatIsNoJoinInfo) {
    // The brackets are balanced and later stand as the value of a key, so the depth is the sole
    // reason to refuse the body.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    // 18446744073709551615 is 2^64-1, above the largest int64. The last body is valid JSON, but
    // its key, quotes and braces bring it 11 bytes over maxJoinInfoSize.
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"HTML", "<html></html>", "invalid NetherNet join info: syntax error"},
        {"array", "[1]", "invalid NetherNet join info: not a JSON object"},
        {"string", R"("x")", "invalid NetherNet join info: not a JSON object"},
        {"two values", "{} {}", "invalid NetherNet join info: extra data"},
        {"cut short", R"({"name":"Rem)", "invalid NetherNet join info: incomplete JSON"},
        {"name a number", R"({"name":5})", "invalid NetherNet join info: \"name\" is not a string"},
        {"players a string", R"({"players":"3"})", "invalid NetherNet join info: \"players\" is not an integer"},
        {"fraction", R"({"gameType":1.5})", "invalid NetherNet join info: \"gameType\" is not an integer"},
        {"beyond int64", R"({"protocol":18446744073709551615})",
         "invalid NetherNet join info: \"protocol\" is not an integer"},
        {"nested too deep", R"({"x":)" + deep + "}", "invalid NetherNet join info: too deep"},
        {"over 64 KiB", R"({"name":")" + std::string(maxJoinInfoSize, 'a') + "\"}", "NetherNet join info too large"},
    };
    for (const auto& c : cases) {
        const auto r = parseJoinInfo(c.body);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(JoinInfo, MapsToTheRemoteDescription) {
    // Host and port come from the caller, the rest from the join info, with the numbers turned
    // into decimal text.
    const auto r = toRemoteInfo(fullInfo(), "play.example.net", 19132);
    EXPECT_EQ(r.Host, "play.example.net");
    EXPECT_EQ(r.Port, 19132);
    EXPECT_EQ(r.MOTD, "Remote");
    EXPECT_EQ(r.SubMOTD, "Bedrock level");
    EXPECT_EQ(r.Protocol, "944");
    EXPECT_EQ(r.Version, "1.26.50");
    EXPECT_EQ(r.Players, "3");
    EXPECT_EQ(r.MaxPlayers, "10");
    EXPECT_EQ(r.GameMode, "Creative");
    // The positions are fixed, so entries for which the join info has no value stay as empty
    // strings and are not left out.
    EXPECT_EQ(r.Fields, (std::vector<std::string>{"MCPE", "Remote", "944", "1.26.50", "3", "10", "", "Bedrock level",
                                                  "Creative", "", "", ""}));

    // Missing numbers must come out as empty text, not as "0", and the list keeps its 12 entries.
    const auto empty = toRemoteInfo({}, "h", 1);
    for (const auto* f : {&empty.MOTD, &empty.SubMOTD, &empty.Protocol, &empty.Version, &empty.Players,
                          &empty.MaxPlayers, &empty.GameMode})
        EXPECT_EQ(*f, "");
    EXPECT_EQ(empty.Fields.size(), 12u);
}

TEST(JoinInfo, NamesGameModes) {
    // A type without a name here is shown as its number, and a missing one as nothing.
    const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
        {0, "Survival"}, {1, "Creative"}, {2, "Adventure"}, {3, "3"}, {-1, "-1"}, {std::nullopt, ""},
    };
    for (const auto& [type, want] : cases) EXPECT_EQ(gameModeName(type), want);
}

TEST(LanAdvert, BuildsTheServerDataFromTheRemote) {
    // Both an empty and a blank name count as not given, so the remote's own names are used.
    const auto d = lanServerData(fullInfo(), "", " ", "00ff");
    EXPECT_EQ(d.version, 6);
    EXPECT_EQ(d.serverName, "Remote");
    EXPECT_EQ(d.levelName, "Bedrock level");
    EXPECT_EQ(d.gameType, 1);
    EXPECT_EQ(d.playerCount, 3);
    EXPECT_EQ(d.maxPlayerCount, 10);
    EXPECT_FALSE(d.editorWorld);
    EXPECT_FALSE(d.hardcore);
    // Compared with the constants, so the test holds whichever way they are set.
    EXPECT_EQ(d.onlineSignIn, advertiseOnlineSignIn);
    EXPECT_EQ(d.selfSignedSignIn, advertiseSelfSignedSignIn);
    EXPECT_EQ(d.nonce, "00ff");
    EXPECT_EQ(d.transportLayer, 2);
    EXPECT_EQ(d.connectionType, 4);
    EXPECT_TRUE(encodeServerData(d).ok());
}

TEST(LanAdvert, TakesTheUsersNamesAndBoundsWhatTheRemoteSends) {
    // The counts are 64-bit in the join info but limited to the 32-bit range in the advert:
    // 5000000000 becomes 2147483647, and its negative becomes -2147483648.
    JoinInfo info = fullInfo();
    info.players = 5'000'000'000;
    info.maxPlayers = -5'000'000'000;
    info.name = std::string(300, 'a');
    // 254 letters and the two bytes of é make 256. A cut at 255 would leave half a character, so
    // the whole é goes and 254 bytes remain.
    info.level = std::string(254, 'b') + "\xC3\xA9";  // é across the cut
    const auto d = lanServerData(info, "", "", "");
    EXPECT_EQ(d.playerCount, 2147483647);
    EXPECT_EQ(d.maxPlayerCount, -2147483648);
    EXPECT_EQ(d.serverName, std::string(255, 'a'));
    EXPECT_EQ(d.levelName, std::string(254, 'b'));

    // Names set by the user win over those the remote sent.
    const auto named = lanServerData(fullInfo(), "Living room", "Sub", "");
    EXPECT_EQ(named.serverName, "Living room");
    EXPECT_EQ(named.levelName, "Sub");
}

TEST(LanAdvert, NonceIsLowercaseHex) {
    // The leading zero byte must keep both of its digits.
    EXPECT_EQ(advertNonce(test::fromHex("00ff10abcdef")), "00ff10abcdef");
    EXPECT_EQ(advertNonce({}), "");
}

}  // namespace
}  // namespace velderhop::nethernet
