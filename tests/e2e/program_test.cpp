// The real program end to end: banner, browser launch, the API over HTTP
// against a fake Bedrock server, and the shutdown on Ctrl+C.
#include <csignal>
#include <algorithm>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "control/http_client.hpp"
#include "e2e/running_program.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A started program whose banner has been read.
struct Started {
    RunningProgram program;
    std::vector<std::string> banner;
    std::uint16_t port = 0;
    std::string address;

    Started() {
        for (int i = 0; i < 5; ++i) {
            auto line = program.readLine();
            if (!line) throw std::runtime_error("banner incomplete; stderr: " + program.errors());
            banner.push_back(*line);
        }
        constexpr std::string_view prefix = "Control page: http://127.0.0.1:";
        const std::string& line = banner[2];
        const auto digits = line.substr(std::min(prefix.size(), line.size()));
        if (!line.starts_with(prefix) || !line.ends_with("/") || digits.size() < 2 ||
            digits.find_first_not_of("0123456789") != digits.size() - 1)
            throw std::runtime_error("no address in: " + line);
        address = line.substr(prefix.size() - std::string_view("http://127.0.0.1:").size());
        port = static_cast<std::uint16_t>(std::stoi(digits));
    }

    std::string post(std::string_view path, std::string_view body) {
        HttpClient client(port);
        return client.exchange("POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + std::string(body));
    }

    std::string get(std::string_view path) {
        HttpClient client(port);
        return client.exchange("GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\n\r\n");
    }

    // Ctrl+C, then what the program printed after the banner and its exit status.
    std::pair<std::string, std::optional<int>> interrupt() {
        program.signal(SIGINT);
        std::string rest = program.readRest();
        return {rest, program.waitForExit()};
    }
};

std::string bodyOf(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

std::string probeBody(const FakeBedrockServer& server) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(server.port()) + "}";
}

TEST(ProgramTest, PrintsBannerOpensThePageAndShutsDownOnInterrupt) {
    Started s;
    EXPECT_EQ(s.banner[0], "Velderhop " + std::string(velderhop::version));
    EXPECT_EQ(s.banner[1], "Free. No ads. No accounts. No telemetry. Bedrock relay only.");
    EXPECT_EQ(s.banner[3], "Console discovery uses UDP 19132 on your local network.");
    EXPECT_EQ(s.banner[4], "Keep this window open while a console is connected. Press Ctrl+C to exit.");
    EXPECT_EQ(s.program.openedAddress(), s.address);

    const std::string page = s.get("/");
    EXPECT_THAT(page, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(page, HasSubstr("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_EQ(bodyOf(s.get("/api/status")),
              R"({"ok":true,"status":{"lanPort":19132,"running":false,"sessions":0,"version":")" + std::string(velderhop::version) + R"("}})"
              "\n");

    const auto [rest, status] = s.interrupt();
    EXPECT_EQ(rest, "\nShutting down...\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.program.errors(), "");
}

TEST(ProgramTest, ProbesAFakeBedrockServer) {
    Started s;
    FakeBedrockServer server;

    const std::string found = s.post("/api/probe", probeBody(server));
    EXPECT_THAT(found, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(bodyOf(found), R"({"ok":true,"server":{"host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                                 R"(,"motd":"Fake Server","subMotd":"Fake World","protocol":"594","version":"1.20.0",)"
                                 R"("players":"3","maxPlayers":"10","gameMode":"Survival"}})"
                                 "\n");

    server.setMode(FakeBedrockServer::Mode::GarbageThenPong);
    const std::string garbage = s.post("/api/probe", probeBody(server));
    EXPECT_THAT(garbage, StartsWith("HTTP/1.1 502 Bad Gateway\r\n"));
    // Nothing serves NetherNet signaling there either: the error names both.
    const std::string neither = "{\"error\":\"server answered neither a Bedrock ping (RakNet) nor NetherNet signaling (HTTP ";
    EXPECT_THAT(bodyOf(garbage), StartsWith(neither));
    EXPECT_THAT(bodyOf(garbage), EndsWith("): remote did not return a Bedrock/RakNet pong\",\"ok\":false}\n"));

    server.setMode(FakeBedrockServer::Mode::Silent);
    const std::string silent = s.post("/api/probe", probeBody(server));
    EXPECT_THAT(silent, StartsWith("HTTP/1.1 502 Bad Gateway\r\n"));
    EXPECT_THAT(bodyOf(silent), StartsWith(neither));
    EXPECT_THAT(bodyOf(silent), EndsWith("): server did not answer Bedrock ping: i/o timeout\",\"ok\":false}\n"));

    const auto [rest, status] = s.interrupt();
    EXPECT_EQ(rest, "\nShutting down...\n");
    EXPECT_EQ(status, 0);
}

// A probe needs up to 2.5 s, more than the 2 s the shutdown grants it: the
// program ends all the same, cutting the request, and ends with status 0.
// The probe starts only after the interrupt, so it outlasts the limit however
// slowly the machine runs: behind a status request on the same connection
// waits a probe whose body lacks its last byte, which comes once the program
// says it shuts down. The connection is busy reading that body meanwhile,
// not idle between requests, so the shutdown waits for it.
TEST(ProgramTest, InterruptCutsARequestThatOutlastsTheShutdownLimit) {
    Started s;
    FakeBedrockServer server;
    server.setMode(FakeBedrockServer::Mode::Silent);
    HttpClient client(s.port);
    const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(s.port);
    const std::string body = probeBody(server);
    client.send("GET /api/status HTTP/1.1" + host + "\r\n\r\n" + "POST /api/probe HTTP/1.1" + host +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 1));
    ASSERT_THAT(client.readReply(), StartsWith("HTTP/1.1 200 OK\r\n"));

    s.program.signal(SIGINT);
    EXPECT_EQ(s.program.readLine(), "");
    EXPECT_EQ(s.program.readLine(), "Shutting down...");
    client.send(body.substr(body.size() - 1));
    ASSERT_TRUE(server.waitForReceived(1)) << "the probe is under way";
    // A second interrupt during the shutdown changes nothing.
    s.program.signal(SIGINT);
    EXPECT_EQ(s.program.readRest(), "");
    EXPECT_EQ(s.program.waitForExit(), 0);
    EXPECT_EQ(client.readReply(), "");
}

TEST(ProgramTest, SecondInstanceGetsItsOwnPort) {
    Started first;
    Started second;
    EXPECT_NE(first.port, second.port);
    EXPECT_EQ(second.program.openedAddress(), second.address);
    EXPECT_THAT(first.get("/api/status"), StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(second.get("/api/status"), StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(second.interrupt().second, 0);
    EXPECT_EQ(first.interrupt().second, 0);
}

}  // namespace
}  // namespace velderhop::test
