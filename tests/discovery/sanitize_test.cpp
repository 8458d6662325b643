/*
 * Runs one table of inputs through sanitizeMOTD twice over: first each result is compared with its
 * expected text, then each result is fed back in and compared with trimSpace of itself. Together
 * the rows pin an order of steps: semicolons and line breaks are replaced, the ends trimmed, and
 * the text cut at 80 bytes last.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"
#include "discovery/offline_message.hpp"

namespace velderhop::discovery {
namespace {

// Must stay above cases, which copies it during start-up; within one source file such objects are
// initialized in order of definition.
const std::string letters100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

struct Case {
    const char* name;
    std::string in, want;
};

// Lengths count bytes, not characters: 79 letters plus a 2-byte character make 81, so the cut
// leaves its first byte alone.
const Case cases[] = {
    {"empty", "", ""},
    {"plain", "Home Server", "Home Server"},
    {"semicolons", "a;b;", "a,b,"},
    {"only a semicolon", ";", ","},
    {"CRLF becomes two blanks", "a\r\nb", "a  b"},
    {"lone CR and LF", "a\rb\nc", "a b c"},
    {"ASCII white space trimmed", " \t\v\f\r\n name \r\n\t", "name"},
    {"Unicode white space trimmed", "\u00a0\u1680\u2000\u200a\u2028name\u2029\u202f\u205f\u3000\u0085", "name"},
    {"inner white space kept", "a \u3000 b", "a \u3000 b"},
    {"zero-width space is not white space", "\u200bname", "\u200bname"},
    {"invalid UTF-8 is not white space", "\xa0name\xa0", "\xa0name\xa0"},
    {"100 letters keep the first 80", letters100, letters100.substr(0, 80)},
    {"trimmed before the cut", "   " + letters100, letters100.substr(0, 80)},
    {"80 bytes untouched", letters100.substr(0, 80), letters100.substr(0, 80)},
    {"cut inside a 2-byte character", std::string(79, 'a') + "\xc3\xa9", std::string(79, 'a') + "\xc3"},
    {"cut inside a 3-byte character", std::string(78, 'a') + "\u20ac", std::string(78, 'a') + "\xe2\x82"},
    {"a 3-byte character ending at 80", std::string(77, 'a') + "\u20acb", std::string(77, 'a') + "\u20ac"},
    {"blank on the 80th byte kept", std::string(79, 'a') + " b", std::string(79, 'a') + " "},
    {"CR on the 80th byte kept as a blank", std::string(79, 'a') + "\rb", std::string(79, 'a') + " "},
};

TEST(SanitizeMOTD, CleansAnOverride) {
    for (const auto& c : cases) EXPECT_EQ(sanitizeMOTD(c.in), c.want) << c.name;
}

TEST(SanitizeMOTD, SecondPassOnlyTrimsWhatTheCutLeft) {
    for (const auto& c : cases) {
        const std::string once = sanitizeMOTD(c.in);
        EXPECT_EQ(sanitizeMOTD(once), std::string(trimSpace(once))) << c.name;
    }
    // The 81 bytes are cut to 79 letters and a blank; the second pass trims that blank.
    const std::string cutAtBlank = sanitizeMOTD(std::string(79, 'a') + " b");
    EXPECT_EQ(sanitizeMOTD(cutAtBlank), std::string(79, 'a'));
}

}  // namespace
}  // namespace velderhop::discovery
