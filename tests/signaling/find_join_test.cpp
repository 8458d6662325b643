#include "signaling/join.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "signaling/signaling_test.hpp"
#include "support/private_network.hpp"

namespace velderhop::signaling {
namespace {

using test::FakeSignalingServer;
using test::generous;
using test::runTask;
using Behaviour = FakeSignalingServer::Behaviour;
using Reply = FakeSignalingServer::Reply;
using namespace std::chrono_literals;

// findJoin also tries ports 443 and 80, which these tests bind themselves:
// each runs in a network namespace of its own.
#define REQUIRE_OWN_NETWORK()                                                                                \
    do {                                                                                                     \
        if (const auto missing = test::privateNetworkMissing()) {                                            \
            const char* ci = std::getenv("CI");                                                              \
            if (ci && std::string(ci) == "true") FAIL() << "no network namespace of its own: " << *missing;  \
            GTEST_SKIP() << "needs a network namespace of its own for TCP 80 and 443: " << *missing;         \
        }                                                                                                    \
    } while (0)

constexpr std::uint16_t givenPort = 19132;

Reply answers(std::string body, std::chrono::milliseconds delay = 0ms) {
    return {200, "application/json", std::move(body), delay, Behaviour::Answer, {}};
}
Reply refuses(unsigned status, std::string body = {}) {
    return {status, "text/plain", std::move(body), {}, Behaviour::Answer, {}};
}
Reply silent() { return {200, "application/json", {}, {}, Behaviour::Silent, {}}; }

// What listens where: the given port (TLS or plain), 443 (TLS) and 80 (plain).
struct Remote {
    enum class On { nothing, tls, plain };
    On given = On::nothing;
    // givenReply must be set unless given is nothing, since start() dereferences it without a
    // check. For 443 and 80 an empty optional means that nothing listens there.
    std::optional<Reply> givenReply, https443, http80;
};

struct Servers {
    std::unique_ptr<FakeSignalingServer> given, https443, http80;
};

// Without test certificates the tls argument has no effect and the server speaks plain HTTP, so a
// case that needs TLS has to be skipped by the caller.
std::unique_ptr<FakeSignalingServer> serve(bool tls, std::uint16_t port, const Reply& reply) {
    std::optional<FakeSignalingServer::TlsFiles> files;
#ifdef VELDERHOP_TEST_CERTS
    if (tls) files = test::testCertificate("localhost");
#else
    (void)tls;
#endif
    auto server = std::make_unique<FakeSignalingServer>(files, port);
    server->setJoinReply(reply);
    return server;
}

Servers start(const Remote& remote) {
    Servers servers;
    if (remote.given != Remote::On::nothing)
        servers.given = serve(remote.given == Remote::On::tls, givenPort, *remote.givenReply);
    if (remote.https443) servers.https443 = serve(true, 443, *remote.https443);
    if (remote.http80) servers.http80 = serve(false, 80, *remote.http80);
    return servers;
}

// Keeps empty parts and returns at least one: a text without the separator comes back whole. The
// separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + separator.size())
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

class SignalingFindJoin : public testing::Test {
protected:
    void SetUp() override {
#ifdef VELDERHOP_TEST_CERTS
        test::trustTestCa();
#endif
    }
};

TEST_F(SignalingFindJoin, TheFirstInTheGamesOrderThatAnswersWins) {
    // This has to stand in the test body itself: the macro leaves the test by a return when there
    // is no private network.
    REQUIRE_OWN_NETWORK();
    using On = Remote::On;
    struct Case {
        const char* name;
        bool needsTls;
        Remote remote;
        const char* winner;
        const char* body;
    };
    const Case cases[] = {
        {"https on the port beats every other", true,
         {On::tls, answers("tls port"), answers("tls 443"), answers("plain 80")}, "https://127.0.0.1:19132",
         "tls port"},
        {"a later answer earlier in the order still wins", true,
         {On::tls, answers("tls port", 400ms), std::nullopt, answers("plain 80")}, "https://127.0.0.1:19132",
         "tls port"},
        {"https on 443 after a refusal on the port", true,
         {On::tls, refuses(404), answers("tls 443"), answers("plain 80")}, "https://127.0.0.1", "tls 443"},
        {"https on 443 beats plain http on the port", true,
         {On::plain, answers("plain port"), answers("tls 443"), std::nullopt}, "https://127.0.0.1", "tls 443"},
        {"only http on the port answers", false, {On::plain, answers("plain port"), std::nullopt, std::nullopt},
         "http://127.0.0.1:19132", "plain port"},
        {"http on the port beats http on 80", false,
         {On::plain, answers("plain port"), std::nullopt, answers("plain 80")}, "http://127.0.0.1:19132",
         "plain port"},
        {"http on 80 when the port refuses", false,
         {On::plain, refuses(404), std::nullopt, answers("plain 80")}, "http://127.0.0.1", "plain 80"},
        {"an empty 2xx body is an answer", false, {On::plain, answers(""), std::nullopt, std::nullopt},
         "http://127.0.0.1:19132", ""},
    };
    for (const Case& c : cases) {
        if (c.needsTls && !test::haveTls) continue;
        SCOPED_TRACE(c.name);
        // Local to the loop body, so that one case's servers are gone before the next binds the
        // same ports.
        const Servers servers = start(c.remote);
        const auto found = runTask(findJoin("127.0.0.1", givenPort, generous));
        ASSERT_TRUE(found.ok()) << found.error().message();
        EXPECT_EQ(urlText(found.value().base), c.winner);
        EXPECT_EQ(found.value().body, c.body);
    }
}

TEST_F(SignalingFindJoin, WaitsForAnEarlierCandidateUntilItsTimeOut) {
    REQUIRE_OWN_NETWORK();
    // http on the port stands before 80, so its silence holds back an answer that is already
    // there. As it uses up the whole limit, 80 can win only if it is asked at the same time.
    const Servers servers = start({Remote::On::plain, silent(), std::nullopt, answers("plain 80")});
    // Time enough for the answer on 80 however slow the machine; the port's silence uses all of it.
    const auto found = runTask(findJoin("127.0.0.1", givenPort, std::chrono::seconds(3)));
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(urlText(found.value().base), "http://127.0.0.1");
}

TEST_F(SignalingFindJoin, AWinnerDoesNotWaitForLaterCandidates) {
    REQUIRE_OWN_NETWORK();
    const Servers servers = start({Remote::On::plain, answers("plain port"), std::nullopt, silent()});
    const auto started = std::chrono::steady_clock::now();
    const auto found = runTask(findJoin("127.0.0.1", givenPort, std::chrono::seconds(30)));
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(urlText(found.value().base), "http://127.0.0.1:19132");
    // Half of the 30 s limit: waiting for the silent port 80 would take all of it and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(SignalingFindJoin, WhenNoneAnswersTheErrorSaysWhatEachDid) {
    REQUIRE_OWN_NETWORK();
    const Servers servers = start({Remote::On::plain, refuses(500, "boom\r\n"), std::nullopt, refuses(404)});
    const auto found = runTask(findJoin("127.0.0.1", givenPort, generous));
    ASSERT_FALSE(found.ok());
    const std::string& text = found.error().message();
    // One "<url>: <what it answered>" per candidate, in order.
    const std::string expected[] = {"HTTP https://127.0.0.1:19132: ", "https://127.0.0.1: ",
                                    "http://127.0.0.1:19132: status 500: boom", "http://127.0.0.1: status 404"};
    const std::vector<std::string> parts = split(text, "; ");
    ASSERT_EQ(parts.size(), 4u) << text;
    // Only the start of each part is compared, because the texts after the two https URLs come
    // from the failed handshake and connection. The last part is then matched in full: with an
    // empty body, nothing may follow the status.
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].rfind(expected[i], 0), 0u) << text;
    EXPECT_EQ(parts[3], expected[3]) << text;
    // Nothing listens on 443: refused ("Connection refused", or WinHTTP's "connection refused or unreachable").
    EXPECT_NE(parts[1].find("onnection refused"), std::string::npos) << text;
}

TEST_F(SignalingFindJoin, SilenceEverywhereEndsWithinTheTimeout) {
    REQUIRE_OWN_NETWORK();
    const Servers servers = start({Remote::On::plain, silent(), std::nullopt, silent()});
    const auto found = runTask(findJoin("127.0.0.1", givenPort, 500ms));
    ASSERT_FALSE(found.ok());
    // The port accepts the connection but never replies, hence a timeout where a closed port would
    // give a refusal.
    EXPECT_NE(found.error().message().find("http://127.0.0.1:19132: i/o timeout"), std::string::npos)
        << found.error().message();
}

TEST_F(SignalingFindJoin, BadTargetsFailAtOnce) {
    // These targets fail before any server is needed, so no private network is asked for.
    EXPECT_EQ(runTask(findJoin("127.0.0.1", 0, generous)).error().message(), "invalid port 0");
    EXPECT_EQ(runTask(findJoin("a/b", 19132, generous)).error().message(), "invalid host name");
}

}  // namespace
}  // namespace velderhop::signaling
