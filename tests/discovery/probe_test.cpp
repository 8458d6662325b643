/*
 * Runs probeRemote over real loopback UDP sockets, mostly against a FakeBedrockServer whose mode
 * decides how it answers. The probe helper drives the coroutine to its end and hands back its
 * result, so the tests read as plain blocking calls. They cover the successful exchange and the
 * ways it ends in an error: silence, a wrong first datagram, an address that does not resolve, a
 * failed receive and an answer from a foreign port. Error texts are compared in full or by prefix,
 * because the prefix tells at which stage the probe stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discovery/probe.hpp"
#include "support/fake_bedrock_server.hpp"
#include "support/raknet_bytes.hpp"
#include "support/wine.hpp"

namespace velderhop::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using test::FakeBedrockServer;
using ::testing::StartsWith;

const std::string timedOut = "server did not answer Bedrock ping: i/o timeout";

// Runs one probe to completion on an io_context of its own.
Result<RemoteInfoPtr> probe(const std::string& host, std::int64_t port, std::chrono::nanoseconds timeout) {
    asio::io_context io;
    // Empty until the coroutine has finished, as there is no result to hold before that.
    std::optional<Result<RemoteInfoPtr>> out;
    // The coroutine refers to host, port, timeout and out in this frame. That is sound because
    // run() below does not return normally until the coroutine is done.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await probeRemote(host, port, timeout)); },
        [](std::exception_ptr e) {
            // Rethrown from the handler, the exception leaves io.run() and fails the test, so the
            // empty optional is not dereferenced.
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

TEST(ProbeRemote, ReturnsTheRemoteDescription) {
    FakeBedrockServer server;
    server.setDescription("MCPE;Far Away;594;1.20.0;7;20;1;Island;Creative;1;19132;19133");
    server.setGuid(0xFEDCBA9876543210);

    // "127.1" is 127.0.0.1 to the resolver; the record keeps the text as passed.
    const auto r = probe("127.1", server.port(), 2s);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const RemoteInfo& info = *r.value();
    EXPECT_EQ(info.Host, "127.1");
    EXPECT_EQ(info.Port, server.port());
    EXPECT_EQ(info.MOTD, "Far Away");
    EXPECT_EQ(info.SubMOTD, "Island");
    EXPECT_EQ(info.Players, "7");
    EXPECT_EQ(info.ServerGUID, 0xFEDCBA9876543210u);

    // The server's own log shows what was sent: one datagram of 33 bytes, a complete ping.
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data.size(), 33u);
    EXPECT_TRUE(test::isUnconnectedPing(got[0].data));
}

TEST(ProbeRemote, TimesOutOnASilentServer) {
    FakeBedrockServer server;
    server.setMode(FakeBedrockServer::Mode::Silent);

    const auto start = std::chrono::steady_clock::now();
    const auto r = probe("127.0.0.1", server.port(), 200ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), timedOut);
    // The lower bound matters: an error reported before the 200 ms have passed would not be a real
    // time-out.
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 30s);  // only that it ends
    EXPECT_EQ(server.receivedCount(), 1u) << "one ping, no retry";
}

// A wrong first datagram ends the probe at once, even when a valid pong follows it. The "MCEE"
// text has six fields, so it is refused for its first field and not for its field count.
TEST(ProbeRemote, FirstDatagramDecides) {
    struct Case {
        const char* name;
        FakeBedrockServer::Mode mode;
        std::string description;
        std::string want;
    } cases[] = {
        {"garbage before a valid pong", FakeBedrockServer::Mode::GarbageThenPong,
         std::string(FakeBedrockServer::defaultDescription), "remote did not return a Bedrock/RakNet pong"},
        {"pong of something else", FakeBedrockServer::Mode::Pong, "MCEE;Classroom;1;1;0;1",
         "remote replied, but it does not look like a Minecraft Bedrock server"},
    };
    for (const auto& c : cases) {
        FakeBedrockServer server;
        server.setMode(c.mode);
        server.setDescription(c.description);
        const auto r = probe("127.0.0.1", server.port(), 2s);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(ProbeRemote, ReportsAddressesItCannotResolve) {
    struct Case {
        const char* name;
        std::string host;
        // 64 bits wide, so 65536 and -1 reach probeRemote unchanged. Cut to 16 bits they would
        // turn into the valid-looking ports 0 and 65535.
        std::int64_t port;
    } cases[] = {
        {"IPv6 literal", "::1", 19132},
        // An over-long label fails inside the resolver, so no query leaves the machine.
        {"unresolvable name", std::string(64, 'a') + ".invalid", 19132},
        // Cut at the NUL it would be 127.0.0.1: another host than the one named.
        {"NUL inside the name", std::string("127.0.0.1\0x", 11), 19132},
        {"port too large", "127.0.0.1", 65536},
        {"negative port", "127.0.0.1", -1},
    };
    for (const auto& c : cases) {
        const auto r = probe(c.host, c.port, 1s);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_THAT(r.error().message(), StartsWith("could not resolve server address: ")) << c.name;
        // The prefix alone is not enough; some reason has to follow it.
        EXPECT_GT(r.error().message().size(), std::string("could not resolve server address: ").size()) << c.name;
    }
}

TEST(ProbeRemote, ReportsAFailedReceiveAsItself) {
    VELDERHOP_SKIP_UNDER_WINE("a connected UDP socket's receive never fails on an ICMP port unreachable");
    // A closed loopback port answers with "port unreachable", which must not
    // wait out the deadline and pass for a time-out.
    std::uint16_t closedPort;
    {
        // Port 0 lets the system pick a free port. Leaving the block closes the socket, so nothing
        // listens on that number when the probe runs.
        asio::io_context io;
        udp::socket s(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        closedPort = s.local_endpoint().port();
    }
    const auto r = probe("127.0.0.1", closedPort, 10s);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("server did not answer Bedrock ping: "));
    // The reason's wording depends on the system, so the test only rules out the time-out text.
    EXPECT_NE(r.error().message(), timedOut);
}

TEST(ProbeRemote, IgnoresAnswersFromAnotherPort) {
    FakeBedrockServer server;
    server.setMode(FakeBedrockServer::Mode::Silent);

    // Once the ping is in, a valid pong reaches the probe from a different port.
    std::thread intruder([&] {
        // Waiting for the ping supplies the probe's address in ping.from. If no ping arrives, the
        // thread ends without sending.
        if (!server.waitForReceived(1)) return;
        asio::io_context io;
        // The fake server still holds its own port, so this socket gets a different one on the
        // same address. The port is then the only thing wrong with the sender.
        udp::socket s(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        const auto ping = server.received()[0];
        // The overload without an error code throws, and an exception leaving the thread would end
        // the whole test program.
        boost::system::error_code ignored;
        s.send_to(asio::buffer(test::makePong(ping.data, 1, FakeBedrockServer::defaultDescription)), ping.from, 0,
                  ignored);
    });
    const auto r = probe("127.0.0.1", server.port(), 500ms);
    // Has to come before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable calls std::terminate. It also keeps server alive while the
    // thread uses it.
    intruder.join();

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), timedOut);
}

}  // namespace
}  // namespace velderhop::discovery
