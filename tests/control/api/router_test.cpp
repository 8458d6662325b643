// Routing, the method rule, the canonical-path redirect and the host/origin
// guard, checked byte for byte as the replies go on the wire.
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "control/page/page.hpp"
#include "control/api/route_fixture.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::api::test {
namespace {

using ::velderhop::test::PrintTo;

// Must stay above the origin strings that use it: namespace-scope strings in one source file are
// built from top to bottom.
const std::string port = std::to_string(controlPort);

// Builds a whole reply around a JSON body, with the headers in the order the router must write
// them. The length is that of body, so the caller has to include the final newline; the body of
// idleLan, for example, counts 66 bytes.
std::string jsonReply(std::string_view statusLine, std::string_view body) {
    return "HTTP/1.1 " + std::string(statusLine) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The length is 18 characters of text plus the newline. A path that matches no route gets plain
// text, even under /api/, while errors from the API routes are JSON.
const std::string notFound =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Length: 19\r\n"
    "\r\n"
    "404 page not found\n";

// 35 characters and a newline make 36. The error names the method that the route wants, so this
// one belongs to the status and LAN routes.
const std::string getRequired =
    "HTTP/1.1 405 Method Not Allowed\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 36\r\n"
    "\r\n"
    "{\"error\":\"GET required\",\"ok\":false}\n";

// The reply of probe, start and stop; one byte longer than getRequired because POST has one letter
// more.
const std::string postRequired =
    "HTTP/1.1 405 Method Not Allowed\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 37\r\n"
    "\r\n"
    "{\"error\":\"POST required\",\"ok\":false}\n";

// The refusal of a wrong Host on API paths. It also answers //api/status and /api/./lan, which
// would be redirected if the Host were right.
const std::string unexpectedHost =
    "HTTP/1.1 403 Forbidden\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 56\r\n"
    "\r\n"
    "{\"error\":\"request refused: unexpected host\",\"ok\":false}\n";

// Shared by the Origin check and the Sec-Fetch-Site check, so the reply does not tell which of the
// two refused.
const std::string crossSite =
    "HTTP/1.1 403 Forbidden\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 59\r\n"
    "\r\n"
    "{\"error\":\"request refused: cross-site request\",\"ok\":false}\n";

// The refusal of a wrong Host outside the API: the page and unknown paths answer in plain text, 13
// characters and a newline.
const std::string forbiddenText =
    "HTTP/1.1 403 Forbidden\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Length: 14\r\n"
    "\r\n"
    "403 forbidden\n";

// The reply for a default status snapshot, which FakeRelay returns until a test changes it. The
// version is spliced in from the constant, so a new version number needs no edit here.
const std::string idleStatus =
    jsonReply("200 OK", "{\"ok\":true,\"status\":{\"lanPort\":19132,\"running\":false,\"sessions\":0,\"version\":\"" + std::string(velderhop::version) + "\"}}\n");

// The reply for a default LAN snapshot: empty lists are written as [], not as null and not left
// out.
const std::string idleLan =
    jsonReply("200 OK", "{\"lan\":{\"addresses\":[],\"consoles\":[],\"runningForMs\":0},\"ok\":true}\n");

// The stop route answers with a status, and FakeRelay::Stop resets its snapshot, so the text is
// the same as idleStatus.
const std::string stopped =
    jsonReply("200 OK", "{\"ok\":true,\"status\":{\"lanPort\":19132,\"running\":false,\"sessions\":0,\"version\":\"" + std::string(velderhop::version) + "\"}}\n");

// The expected page reply, with the two headers that forbid framing. Its length is computed from
// the document, so a change to the page does not break these cases.
std::string page() {
    const std::string document(page::document());
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\nContent-Length: " +
           std::to_string(document.size()) + "\r\n\r\n" + document;
}

// One request and the exact bytes that must come back. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits or underscores.
struct WireCase {
    const char* name;
    const char* method;
    const char* target;
    // Header changes: a value of nullptr removes the header.
    std::vector<std::pair<const char*, const char*>> headers;
    std::string expected;
};

class RouterWireTest : public ::testing::TestWithParam<WireCase> {};

// Each case gets a new fixture, so a stop in one row cannot change the status that another row
// expects.
TEST_P(RouterWireTest, RepliesExactly) {
    const WireCase& c = GetParam();
    RouterFixture f;
    Request req = makeRequest(c.method, c.target);
    // The changes apply in order. insert adds a field beside those already there, while erase
    // removes every field of that name. A null Host followed by a new one therefore replaces the
    // value from makeRequest, and a new Host alone leaves two, which is what TwoHosts needs.
    for (const auto& [name, value] : c.headers) {
        if (value)
            req.insert(name, value);
        else
            req.erase(name);
    }
    EXPECT_EQ(wire(f.handle(req)), c.expected);
}

// Kept at namespace scope because the rows below store pointers from c_str(); a temporary string
// would be gone by the time the test runs.
const std::string localhostOrigin = "http://localhost:" + port;
// The scheme is in capitals, as the Origin comparison must ignore case.
const std::string loopbackOriginUpper = "HTTP://127.0.0.1:" + port;
// Host and port are right, but the scheme is part of an origin, so this one is refused.
const std::string httpsOrigin = "https://127.0.0.1:" + port;
const std::string upperHost = "LocalHost:" + port;

// A redirect's Location keeps the query as sent, while the link in its body is HTML-escaped: the
// 21-byte target of the first such row grows to 31, and 35 bytes around it make 66. The POST
// redirect has no body, and HEAD gets one as GET does. Sec-Fetch-Site passes as "same-origin" or
// "none", compared with case, and one bad value refuses the request even beside a good one or the
// page's own Origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterWireTest,
    ::testing::Values(
        // Everything but the five API paths reaches the page route: 404 unless "/".
        WireCase{"UnknownPath", "GET", "/nope", {}, notFound},
        WireCase{"StatusWithTrailingSlash", "GET", "/api/status/", {}, notFound},
        WireCase{"ProbeWithFurtherSegment", "POST", "/api/probe/x", {}, notFound},
        WireCase{"PercentEncodedApiPath", "GET", "/api/%73tatus", {}, notFound},
        WireCase{"PageAnyMethod", "DELETE", "/", {}, page()},
        WireCase{"PageWithQuery", "GET", "/?from=banner", {}, page()},
        WireCase{"StatusGet", "GET", "/api/status?ignored=1", {}, idleStatus},
        WireCase{"LanGet", "GET", "/api/lan?ignored=1", {}, idleLan},
        WireCase{"LanWithTrailingSlash", "GET", "/api/lan/", {}, notFound},

        // The method rule: exact and case-sensitive.
        WireCase{"StatusPost", "POST", "/api/status", {}, getRequired},
        WireCase{"StatusHead", "HEAD", "/api/status", {}, getRequired},
        WireCase{"StatusLowerCaseGet", "get", "/api/status", {}, getRequired},
        WireCase{"LanPost", "POST", "/api/lan", {}, getRequired},
        WireCase{"LanHead", "HEAD", "/api/lan", {}, getRequired},
        WireCase{"ProbeLowerCasePost", "post", "/api/probe", {}, postRequired},
        WireCase{"ProbeGet", "GET", "/api/probe", {}, postRequired},
        WireCase{"StartGet", "GET", "/api/start", {}, postRequired},
        WireCase{"StopGet", "GET", "/api/stop", {}, postRequired},
        WireCase{"StopUnknownMethod", "BREW", "/api/stop", {}, postRequired},

        // Paths not in canonical form move, keeping the query.
        WireCase{"RedirectRepeatedSlashes", "GET", "//api//status?x=1&y=<2>", {},
                 "HTTP/1.1 301 Moved Permanently\r\n"
                 "Location: /api/status?x=1&y=<2>\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Content-Length: 66\r\n"
                 "\r\n"
                 "<a href=\"/api/status?x=1&amp;y=&lt;2&gt;\">Moved Permanently</a>.\n\n"},
        WireCase{"RedirectDotSegmentsForPost", "POST", "/api/./x/../probe", {},
                 "HTTP/1.1 301 Moved Permanently\r\n"
                 "Location: /api/probe\r\n"
                 "Content-Length: 0\r\n"
                 "\r\n"},
        WireCase{"RedirectHeadLikeGet", "HEAD", "/a/./b", {},
                 "HTTP/1.1 301 Moved Permanently\r\n"
                 "Location: /a/b\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Content-Length: 39\r\n"
                 "\r\n"
                 "<a href=\"/a/b\">Moved Permanently</a>.\n\n"},
        WireCase{"RedirectDropsEmptyQuery", "GET", "/x/..?", {},
                 "HTTP/1.1 301 Moved Permanently\r\n"
                 "Location: /\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Content-Length: 36\r\n"
                 "\r\n"
                 "<a href=\"/\">Moved Permanently</a>.\n\n"},
        WireCase{"RedirectKeepsTrailingSlash", "GET", "/api//status/", {},
                 "HTTP/1.1 301 Moved Permanently\r\n"
                 "Location: /api/status/\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Content-Length: 47\r\n"
                 "\r\n"
                 "<a href=\"/api/status/\">Moved Permanently</a>.\n\n"},

        // The guard: the Host must name this server, an API Origin must be the page's.
        WireCase{"ForeignHostOnApi", "GET", "/api/status", {{"Host", nullptr}, {"Host", "evil.example:80"}},
                 unexpectedHost},
        WireCase{"RebindingHostKeepsPort", "POST", "/api/start", {{"Host", nullptr}, {"Host", "evil.example:47001"}},
                 unexpectedHost},
        WireCase{"WrongPortInHost", "GET", "/api/status", {{"Host", nullptr}, {"Host", "127.0.0.1:1"}}, unexpectedHost},
        WireCase{"ForeignHostOnLan", "GET", "/api/lan", {{"Host", nullptr}, {"Host", "evil.example:47001"}},
                 unexpectedHost},
        WireCase{"CrossSiteLan", "GET", "/api/lan", {{"Origin", "http://evil.example"}}, crossSite},
        WireCase{"GuardBeforeRedirectOnLan", "GET", "/api/./lan", {{"Host", nullptr}, {"Host", "evil.example"}},
                 unexpectedHost},
        WireCase{"HostWithoutPort", "GET", "/api/status", {{"Host", nullptr}, {"Host", "127.0.0.1"}}, unexpectedHost},
        WireCase{"MissingHost", "GET", "/api/status", {{"Host", nullptr}}, unexpectedHost},
        WireCase{"TwoHosts", "GET", "/api/status", {{"Host", "evil.example:47001"}}, unexpectedHost},
        WireCase{"ForeignHostOnPage", "GET", "/", {{"Host", nullptr}, {"Host", "evil.example"}}, forbiddenText},
        WireCase{"ForeignHostOnUnknownPath", "GET", "/nope", {{"Host", nullptr}, {"Host", "evil.example"}},
                 forbiddenText},
        WireCase{"GuardBeforeRedirect", "GET", "//api/status", {{"Host", nullptr}, {"Host", "evil.example"}},
                 unexpectedHost},
        WireCase{"HostNameInAnyCase", "GET", "/api/status", {{"Host", nullptr}, {"Host", upperHost.c_str()}},
                 idleStatus},
        WireCase{"CrossSiteStop", "POST", "/api/stop", {{"Origin", "http://evil.example"}}, crossSite},
        WireCase{"NullOrigin", "POST", "/api/probe", {{"Origin", "null"}}, crossSite},
        WireCase{"HttpsOriginIsAnotherSite", "POST", "/api/stop", {{"Origin", httpsOrigin.c_str()}}, crossSite},
        WireCase{"OwnOriginByName", "POST", "/api/stop", {{"Origin", localhostOrigin.c_str()}}, stopped},
        WireCase{"OwnOriginAnyCase", "POST", "/api/stop", {{"Origin", loopbackOriginUpper.c_str()}}, stopped},
        WireCase{"OriginNotCheckedOnPage", "GET", "/", {{"Origin", "http://evil.example"}}, page()},
        // What the browser says of the request's site, where it says it.
        WireCase{"CrossSiteFetchOfStop", "POST", "/api/stop", {{"Sec-Fetch-Site", "cross-site"}}, crossSite},
        WireCase{"SameSiteFetchOfStart", "POST", "/api/start", {{"Sec-Fetch-Site", "same-site"}}, crossSite},
        WireCase{"UnknownFetchSiteOfProbe", "POST", "/api/probe", {{"Sec-Fetch-Site", "Same-Origin"}}, crossSite},
        WireCase{"CrossSiteFetchWithOwnOrigin", "POST", "/api/stop",
                 {{"Origin", localhostOrigin.c_str()}, {"Sec-Fetch-Site", "cross-site"}}, crossSite},
        WireCase{"SecondFetchSiteCrossSite", "POST", "/api/stop",
                 {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}}, crossSite},
        WireCase{"SameOriginFetchOfStop", "POST", "/api/stop", {{"Sec-Fetch-Site", "same-origin"}}, stopped},
        WireCase{"TypedAddressFetchOfStop", "POST", "/api/stop", {{"Sec-Fetch-Site", "none"}}, stopped},
        WireCase{"FetchSiteNotCheckedOnGet", "GET", "/api/status", {{"Sec-Fetch-Site", "cross-site"}}, idleStatus},
        WireCase{"FetchSiteNotCheckedOnPage", "GET", "/", {{"Sec-Fetch-Site", "cross-site"}}, page()}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks at the effect and not the reply: FakeRelay records each call, Status and Lan included, so
// an empty list shows that the guard ran before the routes.
TEST(RouterGuardTest, RefusedRequestsReachNoRoute) {
    RouterFixture f;
    Request crossSiteStop = makeRequest("POST", "/api/stop");
    crossSiteStop.set(http::field::origin, "http://evil.example");
    f.handle(crossSiteStop);
    // The body names a host and a port, and the port in Host is right, so the foreign name is what
    // must stop this request. set replaces the Host from makeRequest, where insert would add a
    // second one.
    Request foreignStart = makeRequest("POST", "/api/start", R"({"host":"127.0.0.1","port":19133})");
    foreignStart.set(http::field::host, "evil.example:" + port);
    f.handle(foreignStart);
    // Host is the server's own and no Origin is sent, so the refusal has to come from
    // Sec-Fetch-Site.
    Request crossSiteFetch = makeRequest("POST", "/api/start", R"({"host":"127.0.0.1","port":19133})");
    crossSiteFetch.set("Sec-Fetch-Site", "cross-site");
    f.handle(crossSiteFetch);
    // The LAN route is a GET that starts and stops nothing, yet a foreign Origin must not reach it
    // either.
    Request crossSiteLan = makeRequest("GET", "/api/lan");
    crossSiteLan.set(http::field::origin, "http://evil.example");
    f.handle(crossSiteLan);
    EXPECT_TRUE(f.relay.calls.empty());
}

// Start and probe get a body with host and port here, so the method is what keeps these requests
// from the fakes.
TEST(RouterMethodTest, WrongMethodStopsNothing) {
    RouterFixture f;
    f.handle(makeRequest("GET", "/api/stop"));
    f.handle(makeRequest("GET", "/api/start", R"({"host":"127.0.0.1","port":19133})"));
    // Methods are compared with case, so "post" is not POST and the probe must not run.
    f.handle(makeRequest("post", "/api/probe", R"({"host":"127.0.0.1","port":19133})"));
    EXPECT_TRUE(f.relay.calls.empty());
    EXPECT_TRUE(f.probe.calls.empty());
}

// An absolute-form target carries the scheme and host before the path. It gets 400 although it
// names this server and an existing route and the Host header is right.
TEST(RouterTargetTest, AbsoluteFormIsRefused) {
    RouterFixture f;
    // The port is written out here and in the evil.example:47001 rows, so these must follow a
    // change of controlPort; otherwise those rows would be refused for the wrong port and no
    // longer test the name.
    const Response res = f.handle(makeRequest("GET", "http://127.0.0.1:47001/api/status"));
    EXPECT_EQ(res.result(), http::status::bad_request);
    // The status route would have recorded a Status call, so an empty list shows that the path
    // inside the target was not routed.
    EXPECT_TRUE(f.relay.calls.empty());
}

}  // namespace
}  // namespace velderhop::control::api::test
