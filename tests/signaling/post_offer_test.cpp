#include "signaling/join.hpp"

#include <gtest/gtest.h>

#include "signaling/signaling_test.hpp"

namespace velderhop::signaling {
namespace {

using test::FakeSignalingServer;
using test::generous;
using test::runTask;
using Behaviour = FakeSignalingServer::Behaviour;
using namespace std::chrono_literals;

constexpr const char* offer = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AB:CD\r\n";
constexpr const char* answer = "v=0\r\no=- 3 4 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=identity:eyJpZHAiOnt9fQ==\r\n";

Result<std::string> postTo(const FakeSignalingServer& server, std::chrono::nanoseconds timeout = generous) {
    // The id is 2^64 - 1, the largest 64-bit value, so a conversion through a signed type would
    // show up in the path.
    return runTask(postOffer({Scheme::http, "127.0.0.1", server.port()}, 18446744073709551615u, offer, timeout));
}

TEST(SignalingPostOffer, SendsTheOfferAndReturnsTheAnswer) {
    FakeSignalingServer server;
    server.setOfferReply({200, "application/sdp", answer, {}, Behaviour::Answer, {}});
    const auto got = postTo(server);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), answer);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/join/18446744073709551615");
    EXPECT_EQ(requests[0].contentType, "application/sdp");
    EXPECT_EQ(requests[0].body, offer);
}

TEST(SignalingPostOffer, ErrorsSayWhatTheRemoteAnswered) {
    FakeSignalingServer server;
    struct Case {
        FakeSignalingServer::Reply reply;
        std::string error;
    };
    // A refusal gives the status and the body as one line: in the first case the newline becomes a
    // space and the byte 0x07 a question mark. The body of 10000 bytes is cut to 200 and gets
    // three dots. An oversize reply counts as a failed send even with status 200, since its body
    // was never taken in whole.
    const Case cases[] = {
        {{403, "text/plain", "player\nnot allowed\x07", {}, Behaviour::Answer, {}},
         "remote refused the offer: status 403: player not allowed?"},
        {{500, "text/plain", "", {}, Behaviour::Answer, {}}, "remote refused the offer: status 500"},
        {{302, "text/plain", "elsewhere", {}, Behaviour::Answer, "http://127.0.0.1:1/"},
         "remote refused the offer: status 302: elsewhere"},
        {{200, "application/sdp", "", {}, Behaviour::Answer, {}},
         "remote refused the offer: status 200 without an answer"},
        {{200, "application/sdp", "", {}, Behaviour::OversizeLength, {}},
         "could not send the offer: reply body over 65536 bytes"},
        {{500, "text/html", std::string(10000, 'e'), {}, Behaviour::Answer, {}},
         "remote refused the offer: status 500: " + std::string(200, 'e') + "..."},
    };
    for (const Case& c : cases) {
        server.setOfferReply(c.reply);
        const auto got = postTo(server);
        ASSERT_FALSE(got.ok()) << c.reply.status;
        EXPECT_EQ(got.error().message(), c.error);
    }
}

TEST(SignalingPostOffer, ASilentRemoteTimesOut) {
    FakeSignalingServer server;
    server.setOfferReply({200, "application/sdp", answer, {}, Behaviour::Silent, {}});
    const auto got = postTo(server, 300ms);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "could not send the offer: i/o timeout");
}

#ifdef VELDERHOP_TEST_CERTS
TEST(SignalingPostOffer, OverHttps) {
    test::trustTestCa();
    FakeSignalingServer server(test::testCertificate("localhost"));
    // 201 shows that a success need not be exactly 200.
    server.setOfferReply({201, "application/sdp", answer, {}, Behaviour::Answer, {}});
    const auto got = runTask(postOffer({Scheme::https, "localhost", server.port()}, 7, offer, generous));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), answer);
    EXPECT_EQ(server.requests().at(0).body, offer);
}
#endif

}  // namespace
}  // namespace velderhop::signaling
