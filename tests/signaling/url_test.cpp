/*
 * Checks how a base URL is written out, which hosts are accepted, and which URLs are tried for a
 * host and port. Expected values are spelled out in tables, so a change in format, order or error
 * text shows up here. The joining tests check that a result is ok before they read its value.
 */
#include "signaling/url.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace velderhop::signaling {

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of BaseUrl and
// outside the unnamed one. Failed comparisons then print URLs.
void PrintTo(const BaseUrl& base, std::ostream* out) { *out << urlText(base); }

namespace {

TEST(SignalingUrl, TextLeavesOutTheDefaultPortAndBracketsIPv6) {
    struct Case {
        BaseUrl base;
        const char* url;
        const char* host;
    };
    // The default port depends on the scheme: 443 is dropped for https but kept for http.
    const Case cases[] = {
        {{Scheme::https, "play.example", 19132}, "https://play.example:19132", "play.example:19132"},
        {{Scheme::https, "play.example", 443}, "https://play.example", "play.example"},
        {{Scheme::http, "play.example", 443}, "http://play.example:443", "play.example:443"},
        {{Scheme::http, "10.0.0.2", 80}, "http://10.0.0.2", "10.0.0.2"},
        {{Scheme::http, "::1", 19132}, "http://[::1]:19132", "[::1]:19132"},
        {{Scheme::https, "fe80::1", 443}, "https://[fe80::1]", "[fe80::1]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(urlText(c.base), c.url);
        EXPECT_EQ(hostHeader(c.base), c.host) << c.url;
    }
}

TEST(SignalingUrl, RefusesHostsThatWouldChangeTheRequest) {
    // The string with a NUL needs its length, 4 + 1 + 4 = 9, or it would end at "host".
    const std::string bad[] = {"",
                               "a b",
                               "host/path",
                               "user@host",
                               "host\r\nX-Injected: 1",
                               std::string("host\0evil", 9),
                               "host:80",
                               "[::1]",
                               "::1%eth0",
                               "host?q",
                               std::string(254, 'a')};
    for (const std::string& host : bad) {
        EXPECT_TRUE(checkHost(host).has_value()) << host;
        EXPECT_FALSE(joinCandidates(host, 19132).ok()) << host;
    }
    // IPv6 goes in bare; the bracketed form is refused above because urlText adds the brackets
    // itself.
    for (const char* good : {"localhost", "play.example.com", "127.0.0.1", "::1", "my_server-1.lan"})
        EXPECT_FALSE(checkHost(good).has_value()) << good;
}

TEST(SignalingUrl, JoinCandidatesInTheGamesOrder) {
    const auto candidates = joinCandidates("h", 19132);
    ASSERT_TRUE(candidates.ok()) << candidates.error().message();
    const std::vector<BaseUrl> expected = {{Scheme::https, "h", 19132},
                                           {Scheme::https, "h", 443},
                                           {Scheme::http, "h", 19132},
                                           {Scheme::http, "h", 80}};
    EXPECT_EQ(candidates.value(), expected);
}

TEST(SignalingUrl, JoinCandidatesOnADefaultPortAreNotRepeated) {
    const auto on443 = joinCandidates("h", 443);
    ASSERT_TRUE(on443.ok());
    // The given port equals the https default here, so three candidates remain instead of four.
    EXPECT_EQ(on443.value(), (std::vector<BaseUrl>{{Scheme::https, "h", 443}, {Scheme::http, "h", 443},
                                                  {Scheme::http, "h", 80}}));
    const auto on80 = joinCandidates("h", 80);
    ASSERT_TRUE(on80.ok());
    EXPECT_EQ(on80.value(), (std::vector<BaseUrl>{{Scheme::https, "h", 80}, {Scheme::https, "h", 443},
                                                 {Scheme::http, "h", 80}}));
}

TEST(SignalingUrl, JoinCandidatesRefuseAPortOutOfRange) {
    // The 64-bit type lets 65536 arrive whole; cut to 16 bits it would be 0.
    for (const std::int64_t port : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{65536}}) {
        const auto candidates = joinCandidates("h", port);
        ASSERT_FALSE(candidates.ok()) << port;
        EXPECT_EQ(candidates.error().message(), "invalid port " + std::to_string(port));
    }
}

}  // namespace
}  // namespace velderhop::signaling
