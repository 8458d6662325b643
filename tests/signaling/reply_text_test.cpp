/*
 * Checks how a reply is put into words for an error message: the body as one printable line of
 * limited length, with the status in front.
 */
#include "signaling/reply_text.hpp"

#include <gtest/gtest.h>

namespace velderhop::signaling {
namespace {

TEST(SignalingReplyText, SnippetIsOneCleanLineWithinItsLimit) {
    struct Case {
        std::string body;
        std::size_t limit;
        const char* expected;
    };
    // The limit counts bytes and leaves out the three dots: 13 characters at limit 10 give 10 and
    // the dots. White space shrinks to one space, or to nothing at either end.
    const Case cases[] = {
        {"", 20, ""},
        {"no such server", 20, "no such server"},
        {"  <h1>Bad\r\n\tGateway</h1>\n", 40, "<h1>Bad Gateway</h1>"},
        {"bell\a and \x1b[31mred", 40, "bell? and ?[31mred"},
        {"bad \xff\xfe utf-8", 40, "bad ?? utf-8"},
        {"0123456789abc", 10, "0123456789..."},
        // Never half a character: "é" is two bytes and does not fit in the last one.
        {"abcdefghi\xc3\xa9", 10, "abcdefghi..."},
        {"caf\xc3\xa9", 10, "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(bodySnippet(c.body, c.limit), c.expected) << c.body;
}

TEST(SignalingReplyText, DescribesStatusAndBody) {
    EXPECT_EQ(describeReply({404, "text/plain", ""}, 40), "status 404");
    EXPECT_EQ(describeReply({500, "text/plain", "database\ndown"}, 40), "status 500: database down");
}

}  // namespace
}  // namespace velderhop::signaling
