#include <gtest/gtest.h>

#include "common/text.hpp"

namespace velderhop {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"  host  ", "host"},
        {"\t\n\v\f\r host \r\n", "host"},
        {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
        {"a b", "a b"},
        {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
        {"\xa0x\xa0", "\xa0x\xa0"},  // a lone byte is not U+00A0
        {" \xe3\x80", "\xe3\x80"},   // truncated U+3000 is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(JoinHostPort, BracketsHostsWithColons) {
    EXPECT_EQ(joinHostPort("play.example.net", 19132), "play.example.net:19132");
    EXPECT_EQ(joinHostPort("::1", 1), "[::1]:1");
    EXPECT_EQ(joinHostPort("", 0), ":0");
}

TEST(DecodeUtf8, RefusesInvalidForms) {
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8("\xe2\x82\xac", cp), 3u);
    EXPECT_EQ(cp, U'\u20ac');
    EXPECT_EQ(decodeUtf8("\xc0\xaf", cp), 0u);          // overlong
    EXPECT_EQ(decodeUtf8("\xed\xa0\x80", cp), 0u);      // surrogate
    EXPECT_EQ(decodeUtf8("\xf4\x90\x80\x80", cp), 0u);  // above U+10FFFF
    EXPECT_EQ(decodeUtf8("\xe2\x82", cp), 0u);          // truncated
}

}  // namespace
}  // namespace velderhop
