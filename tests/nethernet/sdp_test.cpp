/*
 * Checks the edits and lookups made on session descriptions while a connection is set up.
 * addCandidates puts separately sent candidates into an offer, replaceCandidates swaps an answer's
 * candidates for one of our own, and pickRemoteCandidate reads from an answer the address to
 * connect to. The last tests cover writing a host candidate and reading the ICE user fragment.
 * Expected results are whole texts built from the same pieces as the input, so a change to any
 * other line or line ending also fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nethernet/sdp.hpp"

namespace velderhop::nethernet {
namespace {

// A description as the game writes one: CR LF, one data channel section.
const std::string head =
    "v=0\r\n"
    "o=- 8112725164 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab1+\r\n"
    "a=ice-pwd:0123456789abcdefghijklmn\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 DB:23:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:A1:D9\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// The candidates are kept without "a=" and line ending, the form in which the functions take them.
// crlfLine adds both for use inside a description.
const std::string c1 = "candidate:1 1 udp 2122260223 192.168.1.20 50001 typ host generation 0 ufrag Ab1+ network-id 1";
const std::string c2 = "candidate:2 1 udp 2122194687 10.0.0.5 50002 typ host generation 0 ufrag Ab1+ network-id 2";
const std::string c3 = "candidate:3 1 udp 1686052607 203.0.113.9 50003 typ srflx raddr 0.0.0.0 rport 0";

std::string crlfLine(const std::string& candidate) { return "a=" + candidate + "\r\n"; }

TEST(AddCandidates, PutsTrickledCandidatesIntoTheFirstSection) {
    // twoSections is head with another section behind it, so a candidate put at the very end of
    // the text would land in the wrong one.
    const std::string twoSections = head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
    const std::string lf = "v=0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=mid:0\n";
    // New candidates go right after the offer's own, else before end-of-candidates, else to the
    // end of the first section. One that is already present or repeated is added once: c1, c2, c2
    // into an offer with c1 adds only c2. If the offer lacks a final line ending, the old last
    // line gains one and the new last line goes without.
    struct Case {
        const char* name;
        std::string offer;
        std::vector<std::string> candidates;
        std::string want;
    } cases[] = {
        {"none in the offer: at the section's end", head, {c1, c2}, head + crlfLine(c1) + crlfLine(c2)},
        {"after the offer's own, which stay", head + crlfLine(c1), {c2, c3},
         head + crlfLine(c1) + crlfLine(c2) + crlfLine(c3)},
        {"before end-of-candidates, which stays and is not added", head + crlfLine(c1) + "a=end-of-candidates\r\n",
         {c2}, head + crlfLine(c1) + crlfLine(c2) + "a=end-of-candidates\r\n"},
        {"no end-of-candidates added", head, {c1}, head + crlfLine(c1)},
        {"first of two sections", twoSections, {c1},
         head + crlfLine(c1) + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n"},
        {"own candidate mid-section: new ones right after it",
         "v=0\r\nm=application 9 X y\r\n" + crlfLine(c1) + "a=mid:0\r\n", {c2},
         "v=0\r\nm=application 9 X y\r\n" + crlfLine(c1) + crlfLine(c2) + "a=mid:0\r\n"},
        {"already there or repeated: once", head + crlfLine(c1), {c1, c2, c2}, head + crlfLine(c1) + crlfLine(c2)},
        {"LF endings stay LF", lf, {c1}, lf + "a=" + c1 + "\n"},
        {"no final line ending: still none", "v=0\r\nm=application 9 X y", {c1, c2},
         "v=0\r\nm=application 9 X y\r\n" + crlfLine(c1) + "a=" + c2},
        {"nothing to add", head, {}, head},
    };
    for (const auto& c : cases) {
        const auto r = addCandidates(c.offer, c.candidates);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(AddCandidates, RefusesWhatIsNoOfferOrNoCandidate) {
    const std::vector<std::string> good = {c1};
    // The surplus list repeats c1, so candidates are counted before repeats are dropped. A line
    // break inside a candidate would begin a line of its own, here a second a=setup, and is
    // therefore refused. The third offer does contain a v= line, but not as its first.
    struct Case {
        const char* name;
        std::string offer;
        std::vector<std::string> candidates;
        std::string want;
    } cases[] = {
        {"empty offer", "", good, "offer is not a session description"},
        {"no media section", "v=0\r\ns=-\r\n", good, "offer is not a session description"},
        {"no v= first", "s=-\r\nv=0\r\nm=application 9 X y\r\n", good, "offer is not a session description"},
        {"over 64 KiB", head + std::string(maxSdpSize, 'x'), good, "offer too large"},
        {"candidate with a=", head, {"a=" + c1}, "candidate does not start with \"candidate:\""},
        {"candidate with CR LF inside", head, {c1 + "\r\na=setup:passive"}, "candidate holds a control character"},
        {"candidate too long", head, {"candidate:" + std::string(maxCandidateSize, '1')}, "candidate too long"},
        {"too many", head, std::vector<std::string>(maxTrickledCandidates + 1, c1), "too many candidates"},
    };
    for (const auto& c : cases) {
        const auto r = addCandidates(c.offer, c.candidates);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

// An answer as a server writes one: identity at session level, setup active.
const std::string answerHead =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=identity:eyJpZHAiOnsiZG9tYWluIjoiZXhhbXBsZS5uZXQifSwiYXNzZXJ0aW9uIjoiLi4uIn0=\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 203.0.113.9\r\n"
    "a=ice-ufrag:Zz9/\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n";
// Kept apart from answerHead so that the cases can place candidate lines in the middle of the
// section.
const std::string answerTail = "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
// Its ufrag is the one in answerHead.
const std::string ours = "candidate:7 1 udp 2130706431 192.168.1.2 40000 typ host generation 0 ufrag Zz9/ network-id 1 network-cost 10";

TEST(ReplaceCandidates, ChangesOnlyTheCandidateLines) {
    // In each section that has candidates, ours takes the place of the first and the others are
    // dropped. Only when no section has one is ours inserted, before end-of-candidates or at the
    // end of the first section. The replaced line's own ending is kept: LF stays LF among CR LF
    // lines, and a last line without an ending stays without.
    struct Case {
        const char* name;
        std::string answer;
        std::string want;
    } cases[] = {
        {"two candidates become ours, in place",
         answerHead + crlfLine(c1) + crlfLine(c3) + answerTail, answerHead + crlfLine(ours) + answerTail},
        {"end-of-candidates stays", answerHead + crlfLine(c3) + "a=end-of-candidates\r\n" + answerTail,
         answerHead + crlfLine(ours) + "a=end-of-candidates\r\n" + answerTail},
        {"no candidates: ours ends the first section", answerHead + answerTail,
         answerHead + answerTail + crlfLine(ours)},
        {"no candidates, end-of-candidates: ours before it", answerHead + "a=end-of-candidates\r\n" + answerTail,
         answerHead + crlfLine(ours) + "a=end-of-candidates\r\n" + answerTail},
        {"scattered candidates: ours where the first was",
         answerHead + crlfLine(c1) + answerTail + crlfLine(c2), answerHead + crlfLine(ours) + answerTail},
        {"one per section that had any",
         answerHead + crlfLine(c1) + "m=application 9 X y\r\na=mid:1\r\n" + crlfLine(c2),
         answerHead + crlfLine(ours) + "m=application 9 X y\r\na=mid:1\r\n" + crlfLine(ours)},
        {"each line keeps its own ending", "v=0\nm=application 9 X y\r\na=candidate:1 1 udp 1 1.2.3.4 5 typ host\n"
                                           "a=mid:0\r\n",
         "v=0\nm=application 9 X y\r\na=" + ours + "\na=mid:0\r\n"},
        {"last line a candidate without ending", "v=0\r\nm=application 9 X y\r\na=candidate:1 1 udp 1 1.2.3.4 5 typ host",
         "v=0\r\nm=application 9 X y\r\na=" + ours},
    };
    for (const auto& c : cases) {
        const auto r = replaceCandidates(c.answer, ours);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(ReplaceCandidates, RefusesWhatIsNoAnswerOrNoCandidate) {
    EXPECT_EQ(replaceCandidates("", ours).error().message(), "answer is not a session description");
    // This text does contain "m=", but its first line is not v=.
    EXPECT_EQ(replaceCandidates("HTTP/1.1 200 OK\r\n\r\nm=", ours).error().message(),
              "answer is not a session description");
    EXPECT_EQ(replaceCandidates(answerHead + std::string(maxSdpSize, 'x'), ours).error().message(), "answer too large");
    // A carriage return is accepted only as part of CR LF, so one in mid-line is refused, and so
    // is one that ends the text, as in the next check.
    EXPECT_EQ(replaceCandidates("v=0\r\nm=application 9 X\ry\r\n", ours).error().message(),
              "answer has a carriage return inside a line");
    EXPECT_EQ(replaceCandidates("v=0\r\nm=application 9 X y\r", ours).error().message(),
              "answer has a carriage return inside a line");
    EXPECT_EQ(replaceCandidates(answerHead, "a=" + ours).error().message(),
              "candidate does not start with \"candidate:\"");
    // A line feed at the end counts as a control character too, so callers must pass the candidate
    // without its line ending.
    EXPECT_EQ(replaceCandidates(answerHead, ours + "\n").error().message(), "candidate holds a control character");
}

TEST(PickRemoteCandidate, PrefersTheResolvedAddressThenTheFirstIPv4) {
    // The fields after the foundation are component, transport, priority, address and port. Of
    // these four only v6 can be chosen: tcp has the wrong transport, rtcp is component 2, and mdns
    // has a name where an address is needed.
    const std::string v6 = "candidate:4 1 udp 2122262783 2001:DB8::9 50004 typ host";
    const std::string tcp = "candidate:5 1 tcp 1518280447 198.51.100.1 9 typ host tcptype active";
    const std::string rtcp = "candidate:6 2 udp 2122260222 198.51.100.2 50006 typ host";
    const std::string mdns = "candidate:8 1 udp 2122260223 4b1c0f3e-aaaa.local 50008 typ host";
    // In the row with skipped candidates the resolved address equals that of the TCP one, which
    // shows that a match does not make up for the wrong transport. An IPv6 candidate matches
    // whatever its letter case, and the result keeps the spelling from the answer. "x" matches no
    // candidate, so the first IPv4 is used.
    struct Case {
        const char* name;
        std::string sdp;
        std::string resolved;
        CandidateAddress want;
    } cases[] = {
        {"resolved address wins over an earlier IPv4", answerHead + crlfLine(c1) + crlfLine(c3), "203.0.113.9",
         {"203.0.113.9", 50003}},
        {"else the first IPv4", answerHead + crlfLine(c1) + crlfLine(c3), "198.51.100.77", {"192.168.1.20", 50001}},
        {"IPv6 by its address, any case", answerHead + crlfLine(c1) + crlfLine(v6), "2001:db8::9",
         {"2001:DB8::9", 50004}},
        {"TCP, component 2 and names skipped", answerHead + crlfLine(tcp) + crlfLine(rtcp) + crlfLine(mdns) + crlfLine(c2),
         "198.51.100.1", {"10.0.0.5", 50002}},
        {"UDP in capitals", answerHead + "a=candidate:1 1 UDP 1 198.51.100.3 7 typ host\r\n", "x", {"198.51.100.3", 7}},
    };
    for (const auto& c : cases) {
        const auto r = pickRemoteCandidate(c.sdp, c.resolved);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(PickRemoteCandidate, RefusesAnswersWithoutAUsableCandidate) {
    // Each line fails on a single point: the port range, a missing port, the form of the address,
    // or being IPv6. 0001 is refused although its value would be in range.
    const char* bad[] = {
        "a=candidate:1 1 udp 1 198.51.100.3 0 typ host",      // port 0
        "a=candidate:1 1 udp 1 198.51.100.3 65536 typ host",  // port too big
        "a=candidate:1 1 udp 1 198.51.100.3 -5 typ host",
        "a=candidate:1 1 udp 1 198.51.100.3",                 // no port
        "a=candidate:1 1 udp 1 198.51.100.256 5 typ host",    // not IPv4
        "a=candidate:1 1 udp 1 198.51.100 5 typ host",
        "a=candidate:1 1 udp 1 1.2.3.4.5 5 typ host",
        "a=candidate:1 1 udp 1 0001.2.3.4 5 typ host",
        "a=candidate:1 1 udp 1 ::1 5 typ host",               // IPv6, not the resolved one
        "a=end-of-candidates",
    };
    for (const char* line : bad) {
        // The resolved address matches none of the lines, so only the fallback to IPv4 could
        // succeed. The address in the c= line of answerHead is not used in its place.
        const auto r = pickRemoteCandidate(answerHead + line + "\r\n", "192.0.2.1");
        ASSERT_FALSE(r.ok()) << line;
        EXPECT_EQ(r.error().message(), "answer has no IPv4 UDP candidate") << line;
    }
}

TEST(HostCandidate, IsWrittenInLibwebrtcForm) {
    // networkId and networkCost are left at their defaults here, and the expected text shows them
    // as 1 and 10.
    HostCandidate c;
    c.foundation = 3627520474;
    c.address = "192.168.1.2";
    c.port = 40000;
    c.ufrag = "Zz9/";
    // The priority follows the ICE formula: 126 * 2^24 for a host candidate, 65535 * 2^8 for the
    // local preference, and 256 - 1 for component 1, together 2130706431.
    EXPECT_EQ(formatHostCandidate(c), "candidate:3627520474 1 udp 2130706431 192.168.1.2 40000 typ host generation 0 "
                                      "ufrag Zz9/ network-id 1 network-cost 10");
    // An empty fragment drops the word ufrag as well, so no key is left without its value.
    c.ufrag.clear();
    c.networkId = 2;
    c.networkCost = 50;
    EXPECT_EQ(formatHostCandidate(c),
              "candidate:3627520474 1 udp 2130706431 192.168.1.2 40000 typ host generation 0 network-id 2 network-cost 50");
    // checkCandidate returns something that tests false when it has no objection, so what we write
    // passes our own check.
    EXPECT_FALSE(checkCandidate(formatHostCandidate(c)));
}

TEST(IceUfrag, TakesTheFirstAndRefusesBadOnes) {
    EXPECT_EQ(iceUfrag(answerHead).value(), "Zz9/");
    // Plain LF lines are read as well, and the first of two fragments wins.
    EXPECT_EQ(iceUfrag("v=0\na=ice-ufrag:one\na=ice-ufrag:two\n").value(), "one");
    EXPECT_EQ(iceUfrag("v=0\r\ns=-\r\n").error().message(), "session description without an ICE user fragment");
    // The attribute is present here, so the message differs from that for a missing one. An empty
    // value, a blank and the non-ASCII é are all refused, and none of the three texts needs a v=
    // line to get that far.
    EXPECT_EQ(iceUfrag("a=ice-ufrag:\r\n").error().message(), "bad ICE user fragment");
    EXPECT_EQ(iceUfrag("a=ice-ufrag:a b\r\n").error().message(), "bad ICE user fragment");
    EXPECT_EQ(iceUfrag("a=ice-ufrag:a\xC3\xA9\r\n").error().message(), "bad ICE user fragment");
}

}  // namespace
}  // namespace velderhop::nethernet
