// A link end to end, on loopback: the program answers a console's discovery
// ping on UDP 19132 and relays its other datagrams to the remote and back.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "control/http_client.hpp"
#include "e2e/running_program.hpp"
#include "support/fake_bedrock_server.hpp"
#include "support/private_network.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::test {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// The control port from the banner's third line.
std::uint16_t controlPort(RunningProgram& program) {
    std::vector<std::string> banner;
    for (int i = 0; i < 5; ++i) {
        auto line = program.readLine();
        if (!line) throw std::runtime_error("banner incomplete; stderr: " + program.errors());
        banner.push_back(*line);
    }
    const std::string prefix = "Control page: http://127.0.0.1:";
    if (!banner[2].starts_with(prefix)) throw std::runtime_error("no address in: " + banner[2]);
    return static_cast<std::uint16_t>(std::stoi(banner[2].substr(prefix.size())));
}

std::string get(std::uint16_t port, const std::string& path) {
    HttpClient client(port);
    return client.exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

std::string post(std::uint16_t port, const std::string& path, const std::string& body) {
    HttpClient client(port);
    return client.exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
}

// A console on 127.0.0.1 that talks to the LAN port.
class Console {
public:
    Console() : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    void send(const Bytes& data) { socket_.send_to(asio::buffer(data), lanPort_); }

    // The next datagram and its sender, or nothing within `limit`.
    std::optional<std::pair<Bytes, udp::endpoint>> receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        Bytes buffer(65535);
        udp::endpoint from;
        std::optional<std::pair<Bytes, udp::endpoint>> got;
        socket_.async_receive_from(asio::buffer(buffer), from, [&](const boost::system::error_code& ec, std::size_t n) {
            if (!ec) got.emplace(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), from);
        });
        io_.run_for(limit);
        if (!got) {
            socket_.cancel();
            io_.run();
        }
        io_.restart();
        return got;
    }

private:
    asio::io_context io_;
    udp::socket socket_;
    udp::endpoint lanPort_{asio::ip::address_v4::loopback(), 19132};
};

Bytes unconnectedPing() {
    Bytes ping(33, 0);
    ping[0] = 0x01;
    ping[8] = 42;  // the ping's time, echoed in the pong
    std::copy(rakNetMagic.begin(), rakNetMagic.end(), ping.begin() + 9);
    return ping;
}

TEST(RelayEndToEnd, AnswersPingsAndRelaysDatagramsThroughTheLanPort) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    FakeBedrockServer remote;
    RunningProgram program;
    const std::uint16_t port = controlPort(program);

    const std::string started = post(port, "/api/start",
                                     R"({"host":"127.0.0.1","port":)" + std::to_string(remote.port()) +
                                         R"(,"motd":"Living Room","subMotd":""})");
    ASSERT_THAT(started, StartsWith("HTTP/1.1 200 OK\r\n")) << started;
    EXPECT_THAT(started, HasSubstr(R"("running":true)"));

    Console console;
    console.send(unconnectedPing());
    const auto pong = console.receive();
    ASSERT_TRUE(pong) << "no pong from UDP 19132; stderr: " << program.errors();
    EXPECT_EQ(pong->second.port(), 19132);
    const std::string description(pong->first.begin() + std::min<std::size_t>(35, pong->first.size()),
                                  pong->first.end());
    EXPECT_THAT(description, StartsWith("MCPE;Living Room;"));
    EXPECT_THAT(description, HasSubstr(";19132;"));

    // Anything else goes to the remote, which echoes it; the answer comes back from 19132.
    const Bytes hello = {0x05, 'h', 'e', 'l', 'l', 'o'};
    console.send(hello);
    const auto echoed = console.receive();
    ASSERT_TRUE(echoed) << "nothing relayed back; stderr: " << program.errors();
    EXPECT_EQ(echoed->first, hello);
    EXPECT_EQ(echoed->second.port(), 19132);
    ASSERT_TRUE(remote.waitForReceived(2));
    EXPECT_EQ(remote.received().back().data, hello);

    EXPECT_THAT(get(port, "/api/status"), HasSubstr(R"("sessions":1)"));

    program.signal(SIGINT);
    EXPECT_EQ(program.readRest(), "\nShutting down...\n");
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_THAT(program.errors(), HasSubstr("proxy stopped"));
}

TEST(RelayEndToEnd, ATakenLanPortFailsTheStartInWords) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    FakeBedrockServer remote;
    asio::io_context io;
    udp::socket holder(io, udp::endpoint(asio::ip::address_v4::loopback(), 19132));
    RunningProgram program;
    const std::uint16_t port = controlPort(program);

    const std::string reply = post(port, "/api/start",
                                   R"({"host":"127.0.0.1","port":)" + std::to_string(remote.port()) + "}");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    const std::string prefix = R"({"error":"cannot use UDP 19132 on this PC: )";
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    ASSERT_THAT(body, StartsWith(prefix));
    // The system's words (Winsock's too), not a bare code.
    const std::string cause = body.substr(prefix.size(), body.find('"', prefix.size()) - prefix.size());
    EXPECT_GE(std::count_if(cause.begin(), cause.end(), [](unsigned char c) { return std::isalpha(c); }), 4) << cause;
    EXPECT_THAT(get(port, "/api/status"), HasSubstr(R"("running":false)"));

    program.signal(SIGINT);
    EXPECT_EQ(program.waitForExit(), 0);
}

// Pings the LAN port until a pong comes back; nothing within `limit`.
std::optional<std::string> pongDescription(Console& console, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        console.send(unconnectedPing());
        if (const auto pong = console.receive(std::chrono::milliseconds(250)))
            return std::string(pong->first.begin() + std::min<std::size_t>(35, pong->first.size()), pong->first.end());
    }
    return std::nullopt;
}

// --link starts the link by itself: the LAN answers under the given name
// without any API call, and the page's status shows it like any other.
TEST(RelayEndToEnd, LinkOptionStartsTheLinkWithoutTheApi) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    FakeBedrockServer remote;
    RunningProgram program({"--link", "127.0.0.1:" + std::to_string(remote.port()), "--name", "Kids Room",
                            "--subtitle", "After school", "--no-browser"});
    const std::uint16_t port = controlPort(program);

    // Under wine the LAN port can still be held for a moment by the program of
    // the test before; the start-up link then links at its next try, 30 s on.
    Console console;
    const auto description = pongDescription(console, std::chrono::seconds(45));
    ASSERT_TRUE(description) << "no pong from UDP 19132; stderr: " << program.errors();
    EXPECT_THAT(*description, StartsWith("MCPE;Kids Room;"));
    EXPECT_THAT(*description, HasSubstr(";After school;"));
    const std::string status = get(port, "/api/status");
    EXPECT_THAT(status, HasSubstr(R"("motd":"Kids Room")"));
    EXPECT_THAT(status, HasSubstr(R"("running":true)"));

    program.signal(SIGINT);
    EXPECT_EQ(program.readRest(), "\nShutting down...\n");
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_THAT(program.errors(), HasSubstr("proxy started: 0.0.0.0:19132 -> 127.0.0.1:"));
    EXPECT_THAT(program.errors(), HasSubstr("proxy stopped"));
    EXPECT_FALSE(program.browserStarted());
}

// A server that answers only 5 s after the start is linked at the next try,
// 30 s after the first; the failure is logged once.
TEST(RelayEndToEnd, LinkOptionTriesAgainUntilTheServerAnswers) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    FakeBedrockServer remote;
    remote.setMode(FakeBedrockServer::Mode::Silent);
    RunningProgram program({"--link", "127.0.0.1:" + std::to_string(remote.port()), "--no-browser"});
    controlPort(program);
    ASSERT_TRUE(remote.waitForReceived(1, std::chrono::seconds(20))) << "no first try; stderr: " << program.errors();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    remote.setMode(FakeBedrockServer::Mode::Pong);

    Console console;
    const auto description = pongDescription(console, std::chrono::seconds(60));
    ASSERT_TRUE(description) << "not linked; stderr: " << program.errors();
    EXPECT_THAT(*description, StartsWith("MCPE;Fake Server;"));

    program.signal(SIGINT);
    EXPECT_EQ(program.waitForExit(), 0);
    const std::string errors = program.errors();
    const std::string failed = "start-up link to 127.0.0.1:" + std::to_string(remote.port()) +
                               " failed: server answered neither a Bedrock ping (RakNet) nor NetherNet signaling (HTTP ";
    const std::string cause = "): server did not answer Bedrock ping: i/o timeout (trying again every 30 s)";
    EXPECT_THAT(errors, HasSubstr(failed));
    EXPECT_THAT(errors, HasSubstr(cause));
    EXPECT_EQ(errors.find(failed), errors.rfind(failed)) << errors;
}

// The page's STOP ends the retries: the program then waits for the user.
TEST(RelayEndToEnd, StopOnThePageEndsTheRetries) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    FakeBedrockServer remote;
    remote.setMode(FakeBedrockServer::Mode::Silent);
    RunningProgram program({"--link", "127.0.0.1:" + std::to_string(remote.port()), "--no-browser"});
    const std::uint16_t port = controlPort(program);
    ASSERT_TRUE(remote.waitForReceived(1, std::chrono::seconds(20)));
    EXPECT_THAT(post(port, "/api/stop", ""), StartsWith("HTTP/1.1 200 OK\r\n"));
    remote.setMode(FakeBedrockServer::Mode::Pong);

    // A try 30 s on would have linked by now; the status says it did not.
    EXPECT_FALSE(remote.waitForReceived(2, std::chrono::seconds(40))) << "tried again after STOP";
    EXPECT_THAT(get(port, "/api/status"), HasSubstr(R"("running":false)"));

    program.signal(SIGINT);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace velderhop::test
