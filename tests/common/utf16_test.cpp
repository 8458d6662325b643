/*
 * Checks conversion between UTF-8 and UTF-16: well-formed text must survive both ways, and
 * malformed input must come out with U+FFFD in place of what cannot be converted. Two
 * parameterised suites feed table rows to short test bodies, and a plain loop covers surrogates
 * without a partner.
 */
#include <gtest/gtest.h>

#include "common/utf16.hpp"
#include "support/named_case.hpp"

namespace velderhop {
namespace {

using test::PrintTo;

struct Utf16Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf16RoundTrip : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16RoundTrip, ConvertsBothWays) {
    EXPECT_EQ(toUtf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(toUtf8(GetParam().utf16), GetParam().utf8);
}

// The Nul row gives explicit lengths, as a bare literal would end at its zero byte. For
// SurrogatePair, U+1F3AE less 0x10000 is 0xF3AE; its upper ten bits give 0xD83C and its lower ten
// 0xDFAE.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16RoundTrip,
    ::testing::Values(Utf16Case{"Empty", "", u""}, Utf16Case{"Ascii", "Velderhop 1\n", u"Velderhop 1\n"},
                      Utf16Case{"TwoBytes", "\xc3\x89tat", u"\u00c9tat"},
                      Utf16Case{"ThreeBytes", "\xe2\x82\xac \xef\xbf\xbf", u"\u20ac \uffff"},
                      Utf16Case{"SurrogatePair", "\xf0\x9f\x8e\xae", u"\U0001F3AE"},
                      Utf16Case{"LastCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
                      Utf16Case{"Nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf16FromMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Utf16FromMalformed, ReplacesWhatIsNotUtf8) { EXPECT_EQ(toUtf16(GetParam().utf8), GetParam().utf16); }

// Each rejected byte gets its own U+FFFD, not each bad sequence: E2 82 before x gives two, and F4
// 90 80 80 gives four. Decoding goes on at the next byte, so C3 A9 after a bad FF is still read as
// one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16FromMalformed,
    ::testing::Values(MalformedCase{"LoneContinuation", "a\x80z", u"a\ufffdz"},
                      MalformedCase{"TruncatedAtEnd", "a\xc3", u"a\ufffd"},
                      MalformedCase{"TruncatedBeforeAscii", "\xe2\x82x", u"\ufffd\ufffdx"},
                      MalformedCase{"Overlong", "\xc0\xaf", u"\ufffd\ufffd"},
                      MalformedCase{"EncodedSurrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
                      MalformedCase{"PastLastCodePoint", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
                      MalformedCase{"InvalidLead", "\xff\xfe", u"\ufffd\ufffd"},
                      MalformedCase{"ValidAfterInvalid", "\xff\xc3\xa9", u"\ufffd\u00e9"}),
    [](const auto& info) { return std::string(info.param.name); });

// EF BF BD is U+FFFD in UTF-8. In D83C x D83C DFAE the first unit is replaced, x is kept and the
// last two join into F0 9F 8E AE. The same two units in the wrong order give two replacements.
TEST(Utf8FromUtf16, ReplacesLoneSurrogates) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {std::u16string(1, char16_t{0xD83C}), "\xef\xbf\xbd"},
        {std::u16string{char16_t{0xDFAE}, u'x'}, "\xef\xbf\xbdx"},
        {std::u16string{char16_t{0xD83C}, u'x', char16_t{0xD83C}, char16_t{0xDFAE}}, "\xef\xbf\xbdx\xf0\x9f\x8e\xae"},
        {std::u16string{char16_t{0xDFAE}, char16_t{0xD83C}}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(c.utf16), c.utf8);
}

}  // namespace
}  // namespace velderhop
