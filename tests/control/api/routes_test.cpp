// The probe, start, stop and status routes over a fake relay and probe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "control/api/route_fixture.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::api::test {
namespace {

using ::velderhop::test::PrintTo;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string fakeServerJson =
    R"({"host":"127.0.0.1","port":19133,"motd":"Fake Server","subMotd":"Fake World","protocol":"594",)"
    R"("version":"1.20.0","players":"3","maxPlayers":"10","gameMode":"Survival"})";

// An idle relay has no motd or remote key at all; both appear in the status of the successful
// start test. Keys ascend, so a new one must go in at its sorted place.
const std::string idleStatusJson = R"({"lanPort":19132,"running":false,"sessions":0,"version":")" + std::string(velderhop::version) + R"("})";

struct BodyCase {
    const char* name;
    std::string body;
    // Set by each case, not worked out from body: the over-limit case pairs an empty body with
    // true.
    bool bodyTooLarge;
    std::string error;
};

// Refusals common to the two routes that read a body: none reaches the probe or the relay.
class RefusedBodyTest : public ::testing::TestWithParam<BodyCase> {};

// writeJson sorts the keys of a JsonMap, so error precedes ok in the expected text. The empty call
// list shows that host and port are checked before the probe is used.
TEST_P(RefusedBodyTest, ProbeAnswers400WithoutProbing) {
    const BodyCase& c = GetParam();
    RouterFixture f;
    const Response res = f.handle(makeRequest("POST", "/api/probe", c.body), c.bodyTooLarge);
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_EQ(res.body(), writeJson(JsonMap{{"ok", false}, {"error", c.error}}));
    EXPECT_THAT(f.probe.calls, IsEmpty());
}

// Shares its cases with the probe route, so a body may use only keys that both accept. A motd key,
// for instance, is refused by the probe route but taken by this one.
TEST_P(RefusedBodyTest, StartAnswers400WithoutStarting) {
    const BodyCase& c = GetParam();
    RouterFixture f;
    const Response res = f.handle(makeRequest("POST", "/api/start", c.body), c.bodyTooLarge);
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_EQ(res.body(), writeJson(JsonMap{{"ok", false}, {"error", c.error}}));
    EXPECT_THAT(f.relay.calls, IsEmpty());
}

// Puts the blanks just before the closing brace, so the object is complete only at its last byte.
// For the 20-character object below and a size of 65536, 65516 blanks go in at index 19. json must
// be neither empty nor longer than size, or the unsigned subtractions wrap round.
std::string paddedTo(std::size_t size, std::string json) {
    json.insert(json.size() - 1, size - json.size(), ' ');
    return json;
}

// BlankHost also has port 0 yet gets the host's message, so the host is judged before the port.
// NullBody decodes without a fault and leaves the host blank, hence the same message. A missing
// port is answered like one out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBodyTest,
    ::testing::Values(
        BodyCase{"NullBody", "null", false, "enter a server address"},
        BodyCase{"BlankHost", R"({"host":" \t ","port":0})", false, "enter a server address"},
        BodyCase{"MissingPort", R"({"host":"play.example.net"})", false, "port must be between 1 and 65535"},
        BodyCase{"UrlAsHost", R"({"host":"http://play.example.net","port":19132})", false,
                 "enter only the server hostname/IP, not a URL"},
        BodyCase{"TwoObjects", R"({"host":"a","port":1}{})", false, "request must contain one JSON object"},
        BodyCase{"EmptyBody", "", false, "invalid request: EOF"},
        // The largest body passes decoding and is judged on its contents.
        BodyCase{"BodyAtLimit", paddedTo(65536, R"({"host":"","port":1})"), false, "enter a server address"},
        // A Content-Length over the limit: the server reads no body at all.
        BodyCase{"BodyOverLimit", "", true, "invalid request: http: request body too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// One body covers three allowances: blanks round the host, one of them a JSON escape, are cut off;
// the key PORT matches port; line feeds after the object are ignored.
TEST(ProbeRouteTest, AnswersWithTheServerFoundForTheTrimmedHost) {
    RouterFixture f;
    f.probe.result = sampleServer("127.0.0.1", 19133);
    const Response res = f.handle(makeRequest("POST", "/api/probe", "{\"host\":\" 127.0.0.1\\n\",\"PORT\":19133}\n\n"));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"ok":true,"server":)" + fakeServerJson + "}\n");
    EXPECT_THAT(f.probe.calls, ElementsAre("127.0.0.1 19133 2500000000"));
    EXPECT_THAT(f.relay.calls, IsEmpty());
}

TEST(ProbeRouteTest, FailedProbeIsBadGateway) {
    RouterFixture f;
    const Response res = f.handle(makeRequest("POST", "/api/probe", R"({"host":"127.0.0.1","port":19133})"));
    EXPECT_EQ(res.result(), http::status::bad_gateway);
    EXPECT_EQ(res.body(), "{\"error\":\"server did not answer Bedrock ping: i/o timeout\",\"ok\":false}\n");
}

TEST(ProbeRouteTest, UnknownKeyIsNamed) {
    RouterFixture f;
    const Response res = f.handle(makeRequest("POST", "/api/probe", R"({"host":"a","port":1,"motd":"x"})"));
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_THAT(res.body(), ::testing::StartsWith(R"({"error":"invalid request: )"));
    EXPECT_THAT(res.body(), ::testing::HasSubstr("motd"));
    EXPECT_THAT(f.probe.calls, IsEmpty());
}

// Only the host loses its surrounding blanks. The names reach the relay as sent, so a motd of
// three blanks does not become an empty one.
TEST(StartRouteTest, StartsWithTrimmedHostAndUntouchedNames) {
    RouterFixture f;
    f.relay.startResult = sampleServer("127.0.0.1", 19133);
    // The expected reply takes its status from runningStatus, which is separate from the status
    // member that the stop test sets.
    f.relay.runningStatus.running = true;
    f.relay.runningStatus.remote = "127.0.0.1:19133";
    f.relay.runningStatus.motd = "Fake Server";
    const Response res = f.handle(
        makeRequest("POST", "/api/start", R"({"host":"  127.0.0.1  ","port":19133,"motd":"   ","subMotd":" Sub "})"));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"ok":true,"server":)" + fakeServerJson +
                              R"(,"status":{"lanPort":19132,"motd":"Fake Server","remote":"127.0.0.1:19133",)"
                              R"("running":true,"sessions":0,"version":")" + std::string(velderhop::version) + R"("}})"
                              "\n");
    // The snapshot is taken after Start has returned.
    EXPECT_THAT(f.relay.calls, ElementsAre("Start 127.0.0.1 19133 [   ] [ Sub ]", "Status"));
}

// A refused start is 400, where a failed probe is 502. No Status call follows, and names left out
// of the body reach the relay as empty strings.
TEST(StartRouteTest, FailedStartIsBadRequestWithItsText) {
    RouterFixture f;
    f.relay.startResult = Error("a connection is already running; stop it first");
    const Response res = f.handle(makeRequest("POST", "/api/start", R"({"host":"127.0.0.1","port":19133})"));
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_EQ(res.body(), "{\"error\":\"a connection is already running; stop it first\",\"ok\":false}\n");
    EXPECT_THAT(f.relay.calls, ElementsAre("Start 127.0.0.1 19133 [] []"));
}

struct StopCase {
    const char* name;
    std::string body;
    bool bodyTooLarge;
};

class StopRouteTest : public ::testing::TestWithParam<StopCase> {};

// The stop route never reads its body, so no body refuses it.
TEST_P(StopRouteTest, StopsWhateverTheBody) {
    RouterFixture f;
    // Starts from a running relay, so running:false in the answer proves that the status was read
    // after Stop took effect.
    f.relay.status.running = true;
    const Response res = f.handle(makeRequest("POST", "/api/stop", GetParam().body), GetParam().bodyTooLarge);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"ok":true,"status":)" + idleStatusJson + "}\n");
    EXPECT_THAT(f.relay.calls, ElementsAre("Stop", "Status"));
}

// The probe and start routes refuse an empty or over-limit body, so these cases would fail if stop
// came to share their decoding.
INSTANTIATE_TEST_SUITE_P(Cases, StopRouteTest,
                         ::testing::Values(StopCase{"NoBody", "", false}, StopCase{"EmptyObject", "{}", false},
                                           StopCase{"NotJson", "stop!", false},
                                           StopCase{"OverLimit", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusRouteTest, IgnoresItsBody) {
    RouterFixture f;
    const Response res = f.handle(makeRequest("GET", "/api/status", "not json"), true);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"ok":true,"status":)" + idleStatusJson + "}\n");
    EXPECT_THAT(f.relay.calls, ElementsAre("Status"));
}

TEST(LanRouteTest, AnswersWithThisPcAndTheConsolesAsTheRelayListsThem) {
    RouterFixture f;
    f.interfaces.result = std::vector<net::InterfaceAddress>{{"192.168.1.10", "Wi-Fi", 24}, {"10.0.0.5", "Ethernet 2", 8}};
    f.relay.lan.runningForMs = 35000;
    f.relay.lan.consoles = {{"192.168.1.23", true, 850, 42}, {"192.168.1.24", false, 12000, 1}};
    const Response res = f.handle(makeRequest("GET", "/api/lan", "not json"), true);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(),
              R"({"lan":{"addresses":[{"address":"192.168.1.10","name":"Wi-Fi","prefix":24},)"
              R"({"address":"10.0.0.5","name":"Ethernet 2","prefix":8}],)"
              R"("consoles":[{"address":"192.168.1.23","joined":true,"lastPingAgoMs":850,"pings":42},)"
              R"({"address":"192.168.1.24","joined":false,"lastPingAgoMs":12000,"pings":1}],)"
              R"("runningForMs":35000},"ok":true})"
              "\n");
    EXPECT_THAT(f.relay.calls, ElementsAre("Lan"));
}

// Failing to list interfaces does not fail the request: addresses becomes an empty array, the
// error text is dropped and ok stays true.
TEST(LanRouteTest, ConsolesStillShowWhenTheInterfaceListFails) {
    RouterFixture f;
    f.interfaces.result = Error("cannot list network interfaces: operation not permitted");
    f.relay.lan.consoles = {{"127.0.0.2", false, 0, 1}};
    const Response res = f.handle(makeRequest("GET", "/api/lan"));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), R"({"lan":{"addresses":[],"consoles":[{"address":"127.0.0.2","joined":false,)"
                          R"("lastPingAgoMs":0,"pings":1}],"runningForMs":0},"ok":true})"
                          "\n");
}

TEST(PageRouteTest, OverLimitBodyStillGetsThePage) {
    RouterFixture f;
    EXPECT_EQ(f.handle(makeRequest("POST", "/"), true).result(), http::status::ok);
}

}  // namespace
}  // namespace velderhop::control::api::test
