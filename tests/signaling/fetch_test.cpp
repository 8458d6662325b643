/*
 * Runs fetch against fake signaling servers on the loopback and checks which outcomes count as a
 * reply and which as an error. Each test sets the reply or behaviour first, then builds a request
 * with getJoin and lets runTask carry the fetch to its Result. ok() means that an HTTP reply
 * arrived, whatever its status; otherwise the tests compare the error's text, so a reworded
 * message breaks them. The TLS tests are compiled only when VELDERHOP_TEST_CERTS is defined.
 */
#include "signaling/http_client.hpp"

#include <gtest/gtest.h>

#include "signaling/signaling_test.hpp"

namespace velderhop::signaling {
namespace {

using test::FakeSignalingServer;
using test::generous;
using test::runTask;
using Behaviour = FakeSignalingServer::Behaviour;
using namespace std::chrono_literals;


// The host goes into the request as given, so a test can also pass a malformed one.
HttpRequest getJoin(Scheme scheme, const std::string& host, std::uint16_t port) {
    return {Method::get, {scheme, host, port}, "/v1/join", {}, {}};
}

Result<HttpReply> getFrom(const FakeSignalingServer& server, std::chrono::nanoseconds timeout = generous) {
    return runTask(fetch(getJoin(Scheme::http, "127.0.0.1", server.port()), timeout));
}

TEST(SignalingFetch, ReturnsAnyStatusWithItsBody) {
    FakeSignalingServer server;
    const FakeSignalingServer::Reply replies[] = {
        {200, "application/json", R"({"name":"Remote"})", {}, Behaviour::Answer, {}},
        {204, "application/json", "", {}, Behaviour::Answer, {}},
        {404, "text/plain", "not here", {}, Behaviour::Answer, {}},
        {503, "text/html", "<h1>down</h1>", 50ms, Behaviour::Answer, {}},
    };
    // One server serves all the cases, so its reply must be replaced before each fetch. A 404 or
    // 503 still has to give ok().
    for (const auto& reply : replies) {
        server.setJoinReply(reply);
        const auto got = getFrom(server);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(got.ok()) << reply.status << ": " << got.error().message();
        EXPECT_EQ(got.value().status, reply.status);
        EXPECT_EQ(got.value().contentType, reply.contentType);
        EXPECT_EQ(got.value().body, reply.body);
    }
    const auto requests = server.requests();
    // Stops the test here when nothing was recorded, since front() on an empty container is
    // undefined.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().target, "/v1/join");
}

TEST(SignalingFetch, DoesNotFollowRedirects) {
    FakeSignalingServer server;
    // The redirect points back at this same server, so following it would show up as a second
    // request.
    server.setJoinReply({302, "text/plain", "moved", {}, Behaviour::Answer,
                         "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/join/1"});
    const auto got = getFrom(server);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value().status, 302u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SignalingFetch, RepliesOverTheLimitsAreErrors) {
    FakeSignalingServer server;
    const std::pair<Behaviour, std::string> cases[] = {
        {Behaviour::OversizeLength, "reply body over 65536 bytes"},
        {Behaviour::OversizeChunked, "reply body over 65536 bytes"},
        {Behaviour::OversizeHeader, "reply header over 16384 bytes"},
    };
    for (const auto& [behaviour, expected] : cases) {
        // The configured body is empty: what exceeds the limit comes from the behaviour alone.
        server.setJoinReply({200, "application/json", "", {}, behaviour, {}});
        const auto got = getFrom(server);
        ASSERT_FALSE(got.ok()) << expected;
        EXPECT_EQ(got.error().message(), expected);
    }
}

TEST(SignalingFetch, ASilentServerTimesOut) {
    FakeSignalingServer server;
    server.setJoinReply({200, "application/json", "", {}, Behaviour::Silent, {}});
    // A short limit, because a passing run waits it out in full.
    const auto got = getFrom(server, 300ms);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "i/o timeout");
}

TEST(SignalingFetch, AClosedPortIsRefused) {
    std::uint16_t port = 0;
    {
        // The inner scope destroys the server before the fetch, leaving a port number that was
        // just in use but has no listener.
        FakeSignalingServer gone;
        port = gone.port();
    }
    const auto got = runTask(fetch(getJoin(Scheme::http, "127.0.0.1", port), generous));
    ASSERT_FALSE(got.ok());
    // Only the word is matched, because the system's full wording differs between platforms.
    EXPECT_NE(got.error().message().find("refused"), std::string::npos) << got.error().message();
}

TEST(SignalingFetch, AnUnusableHostIsRefusedBeforeAnyConnection) {
    // Written out unchecked, the CR LF would end the header line and start another one, "X: y". No
    // server is needed, as the host is rejected first.
    const auto got = runTask(fetch(getJoin(Scheme::http, "127.0.0.1\r\nX: y", 80), generous));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "invalid host name");
}

#ifdef VELDERHOP_TEST_CERTS
// HTTPS: the test CA is the only trusted one.
class SignalingFetchTls : public testing::Test {
protected:
    void SetUp() override { test::trustTestCa(); }
};

TEST_F(SignalingFetchTls, VerifiesCertificateAndHostName) {
    struct Case {
        const char* certificate;
        const char* host;
        const char* error;  // empty: the reply arrives
    };
    // Address and name are both tried because they are matched separately, each with its own
    // mismatch message.
    const Case cases[] = {
        {"localhost", "127.0.0.1", ""},
        {"localhost", "localhost", ""},
        {"wrong-name", "127.0.0.1", "certificate not trusted: IP address mismatch"},
        {"wrong-name", "localhost", "certificate not trusted: hostname mismatch"},
        {"untrusted", "127.0.0.1", "certificate not trusted: unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
        // The certificate is fixed at construction, so each case needs its own server.
        FakeSignalingServer server(test::testCertificate(c.certificate));
        server.setJoinReply({200, "application/json", "{}", {}, Behaviour::Answer, {}});
        const auto got = runTask(fetch(getJoin(Scheme::https, c.host, server.port()), generous));
        // Tests the first character; comparing the pointer with a literal would not compare the
        // text.
        if (*c.error == '\0') {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value().body, "{}");
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), c.error);
            // Verification fails during the handshake, before any HTTP request is sent.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST_F(SignalingFetchTls, PlainHttpServerFailsTheHandshake) {
    FakeSignalingServer server;
    const auto got = runTask(fetch(getJoin(Scheme::https, "127.0.0.1", server.port()), generous));
    ASSERT_FALSE(got.ok());
    // rfind from position 0 matches only at the start, which leaves the TLS library's own detail
    // after the prefix open.
    EXPECT_EQ(got.error().message().rfind("TLS handshake failed: ", 0), 0u) << got.error().message();
}

TEST_F(SignalingFetchTls, ASilentServerTimesOut) {
    FakeSignalingServer server(test::testCertificate("localhost"));
    server.setJoinReply({200, "application/json", "", {}, Behaviour::Silent, {}});
    const auto got = runTask(fetch(getJoin(Scheme::https, "127.0.0.1", server.port()), 300ms));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "i/o timeout");
}
#endif

}  // namespace
}  // namespace velderhop::signaling
