/*
 * Checks parseSignal and formatSignal, which turn a line of type, connection id and data into a
 * Signal and back. The first two spaces divide the line and the rest is data, kept byte for byte.
 * Refusals are compared by their full message, which also fixes the order of the checks: a missing
 * id first, then the type, then the id.
 */
#include <gtest/gtest.h>

#include "nethernet/signal.hpp"

namespace velderhop::nethernet {
namespace {

TEST(Signal, SplitsAtTheFirstTwoSpaces) {
    struct Case {
        const char* name;
        std::string text;
        // The ids run from 0 to 2^64-1, both accepted. The second space may be missing, which
        // gives the same empty data as a space with nothing after it; a third space already
        // belongs to the data.
        Signal want;
    } cases[] = {
        {"offer with CR LF lines", "CONNECTREQUEST 12345 v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n",
         {SignalType::connectRequest, 12345, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}},
        {"answer", "CONNECTRESPONSE 1 v=0", {SignalType::connectResponse, 1, "v=0"}},
        {"candidate keeps its spaces", "CANDIDATEADD 18446744073709551615 candidate:1 1 udp 2 10.0.0.2 5000 typ host",
         {SignalType::candidateAdd, 18446744073709551615u, "candidate:1 1 udp 2 10.0.0.2 5000 typ host"}},
        {"error code", "CONNECTERROR 0 35", {SignalType::connectError, 0, "35"}},
        {"no data", "CONNECTERROR 7", {SignalType::connectError, 7, ""}},
        {"empty data", "CONNECTERROR 7 ", {SignalType::connectError, 7, ""}},
        {"data starting with a space", "CANDIDATEADD 7  x", {SignalType::candidateAdd, 7, " x"}},
        {"leading zeros", "CONNECTERROR 007 1", {SignalType::connectError, 7, "1"}},
    };
    for (const auto& c : cases) {
        const auto r = parseSignal(c.text);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(Signal, RefusesUnknownTypesAndBadIds) {
    struct Case {
        const char* name;
        std::string text;
        // Messages quote the input in a printable and bounded form: control bytes become ? and a
        // type is cut after 32 characters. The row with a zero byte passes its size, 3, since a
        // plain literal would end at that byte. Only a space separates, so in the tab row "1", the
        // tab and "x" are read together as the id.
        std::string want;
    } cases[] = {
        {"empty", "", "signal without a connection id"},
        {"type only", "CONNECTREQUEST", "signal without a connection id"},
        {"unknown type", "CONNECTPING 1 x", "unknown signal type \"CONNECTPING\""},
        {"lower case", "connectrequest 1 x", "unknown signal type \"connectrequest\""},
        {"control bytes shown as ?", std::string("A\0\x1b", 3) + " 1 x", "unknown signal type \"A??\""},
        {"long type cut", std::string(40, 'Z') + " 1", "unknown signal type \"" + std::string(32, 'Z') + "...\""},
        {"leading space", " CONNECTREQUEST 1 x", "unknown signal type \"\""},
        {"empty id", "CONNECTREQUEST  x", "signal with a bad connection id \"\""},
        {"negative id", "CONNECTREQUEST -1 x", "signal with a bad connection id \"-1\""},
        {"plus sign", "CONNECTREQUEST +1 x", "signal with a bad connection id \"+1\""},
        {"hex id", "CONNECTREQUEST 0x10 x", "signal with a bad connection id \"0x10\""},
        {"2^64", "CONNECTREQUEST 18446744073709551616 x", "signal with a bad connection id \"18446744073709551616\""},
        {"tab after id", "CONNECTREQUEST 1\tx", "signal with a bad connection id \"1?x\""},
    };
    for (const auto& c : cases) {
        const auto r = parseSignal(c.text);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(Signal, FormatsWhatItParses) {
    for (const auto type :
         {SignalType::connectRequest, SignalType::connectResponse, SignalType::candidateAdd, SignalType::connectError}) {
        // The id is above 2^32, so a cut to 32 bits on either way would show, and the closing line
        // break must survive as data.
        const Signal s{type, 9876543210, "data with spaces\r\n"};
        const auto text = formatSignal(s);
        EXPECT_EQ(text, std::string(signalTypeName(type)) + " 9876543210 data with spaces\r\n");
        const auto back = parseSignal(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(back.value(), s);
    }
}

}  // namespace
}  // namespace velderhop::nethernet
