/*
 * Checks the JSON written for a probed server and for the relay's status, comparing whole strings
 * so that key order and escaping count. The server object keeps a fixed order of its own and
 * writes empty texts, while the status object is alphabetical and leaves out what does not apply.
 * sampleServer feeds both groups, first alone and then nested under the status key server, where
 * the same nine keys must appear again.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/version.hpp"
#include "control/codec/json_value.hpp"
#include "control/codec/remote_info_json.hpp"
#include "control/codec/status_json.hpp"

namespace velderhop::control::codec {
namespace {

discovery::RemoteInfoPtr sampleServer() {
    auto info = std::make_shared<discovery::RemoteInfo>();
    info->Host = "play.example.net";
    info->Port = 19132;
    info->MOTD = "Survival <EU>";
    info->SubMOTD = "World";
    info->Protocol = "618";
    info->Version = "1.20.1";
    info->Players = "3";
    info->MaxPlayers = "20";
    info->GameMode = "Survival";
    // ServerGUID and Fields are filled in as well, so that the exact comparison shows they stay
    // out of the JSON.
    info->ServerGUID = 1234567890123;
    info->Fields = {"MCPE",          "Survival <EU>", "618",      "1.20.1", "3",     "20",
                    "1234567890123", "World",         "Survival", "1",      "19132", "19133"};
    return info;
}

TEST(RemoteInfoJsonTest, NineKeysInOrder) {
    EXPECT_EQ(writeJson(toJson(*sampleServer())),
              R"({"host":"play.example.net","port":19132,"motd":"Survival \u003cEU\u003e","subMotd":"World",)"
              R"("protocol":"618","version":"1.20.1","players":"3","maxPlayers":"20","gameMode":"Survival"})"
              "\n");
}

TEST(RemoteInfoJsonTest, EmptyTextsStayPresent) {
    discovery::RemoteInfo info;
    info.Host = "h";
    info.Port = 1;
    info.ServerGUID = 42;
    // The blanks stand for a reply whose parts arrived empty; the keys must still be written, as
    // "".
    info.Fields = {"MCPE", "", "", "", "", "", "42", "", "", "", "", ""};
    EXPECT_EQ(writeJson(toJson(info)),
              R"({"host":"h","port":1,"motd":"","subMotd":"","protocol":"","version":"","players":"",)"
              R"("maxPlayers":"","gameMode":""})"
              "\n");
}

TEST(RemoteInfoJsonTest, InvalidUtf8FromTheServerIsReplaced) {
    discovery::RemoteInfo info;
    // The literal is split after \xa7 because a hex escape takes in as many hex digits as follow:
    // joined up, the c of cRed would become part of it.
    info.MOTD =
        "\xa7"
        "cRed\xff";
    const std::string json = writeJson(toJson(info));
    EXPECT_NE(json.find(R"("motd":"\ufffdcRed\ufffd")"), std::string::npos) << json;
}

TEST(StatusJsonTest, Stopped) {
    // A default snapshot is a stopped relay: motd, remote, server and subMotd are absent, but
    // lanPort is still given.
    EXPECT_EQ(writeJson(toJson(relay::StatusSnapshot{})),
              R"({"lanPort":19132,"running":false,"sessions":0,"version":")" + std::string(velderhop::version) + R"("})"
              "\n");
}

TEST(StatusJsonTest, Running) {
    relay::StatusSnapshot status;
    status.running = true;
    status.sessions = 2;
    status.remote = "203.0.113.7:19132";
    status.motd = "My \"LAN\" & co";
    // Empty, yet expected in the output: while the relay runs, subMotd is written even as "".
    status.subMotd = "";
    status.server = sampleServer();
    EXPECT_EQ(
        writeJson(toJson(status)),
        R"({"lanPort":19132,"motd":"My \"LAN\" \u0026 co","remote":"203.0.113.7:19132","running":true,)"
        R"("server":{"host":"play.example.net","port":19132,"motd":"Survival \u003cEU\u003e","subMotd":"World",)"
        R"("protocol":"618","version":"1.20.1","players":"3","maxPlayers":"20","gameMode":"Survival"},)"
        R"("sessions":2,"subMotd":"","version":")" + std::string(velderhop::version) + R"("})"
        "\n");
}

// The server pointer stays null here, and the key is dropped instead of being written as null.
TEST(StatusJsonTest, RunningWithoutServerLeavesItOut) {
    relay::StatusSnapshot status;
    status.running = true;
    status.remote = "203.0.113.7:19132";
    status.motd = "Bedrock server";
    status.subMotd = "sub";
    EXPECT_EQ(writeJson(toJson(status)),
              R"({"lanPort":19132,"motd":"Bedrock server","remote":"203.0.113.7:19132","running":true,)"
              R"("sessions":0,"subMotd":"sub","version":")" + std::string(velderhop::version) + R"("})"
              "\n");
}

// The transports are named only when NetherNet is among them: a RakNet
// link's status keeps its bytes.
TEST(StatusJsonTest, TransportsAreNamedOnlyForANetherNetLink) {
    // The expected text is cut between subMotd and version, the place where the transports key
    // belongs in alphabetical order. Each case puts its own piece there, or nothing.
    const std::string before = R"({"lanPort":19132,"motd":"M","remote":"203.0.113.7:19132","running":true,)"
                               R"("sessions":0,"subMotd":"",)";
    const std::string after = R"("version":"1.1.0"})"
                              "\n";
    const struct {
        std::vector<std::string> transports;
        std::string written;
    } cases[] = {
        {{}, ""},
        {{"raknet"}, ""},
        {{"nethernet"}, R"("transports":["nethernet"],)"},
        {{"raknet", "nethernet"}, R"("transports":["raknet","nethernet"],)"},
    };
    for (const auto& c : cases) {
        relay::StatusSnapshot status;
        status.running = true;
        status.remote = "203.0.113.7:19132";
        status.motd = "M";
        status.subMotd = "";
        status.transports = c.transports;
        EXPECT_EQ(writeJson(toJson(status)), before + c.written + after) << c.transports.size();
    }
}

}  // namespace
}  // namespace velderhop::control::codec
