/*
 * Fixes the exact bytes that writeJson and appendJsonString produce. String cases run through both
 * functions, which must agree except for the line feed that ends a document; the other tests cover
 * numbers, key order, nesting and appending. The route tests compare whole reply bodies as text,
 * so a change in escaping or key order shows up there as well.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "control/codec/json_value.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::codec {
namespace {

using ::velderhop::test::PrintTo;

struct StringCase {
    const char* name;
    std::string input;
    std::string output;  // the literal, quotes included
};

class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, WritesExactBytes) {
    std::string out;
    appendJsonString(out, GetParam().input);
    EXPECT_EQ(out, GetParam().output);
    // The same bytes inside a document, which ends in one line feed.
    EXPECT_EQ(writeJson(GetParam().input), GetParam().output + "\n");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonStringTest,
    testing::Values(
        StringCase{"Empty", "", R"("")"},
        StringCase{"Plain", "Bedrock server 1.20", R"("Bedrock server 1.20")"},
        StringCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
        StringCase{"SlashAndApostropheAsThemselves", "a/b'c", R"("a/b'c")"},
        StringCase{"HtmlCharacters", "<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        StringCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        StringCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        StringCase{"OtherControlsInLowerHex", "\x00\x01\x0b\x1b\x1f"s, R"("\u0000\u0001\u000b\u001b\u001f")"},
        StringCase{"DeleteAsItself", "a\x7f", "\"a\x7f\""},
        StringCase{"MultiByteAsItself", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac",
                   "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\""},
        StringCase{"ValidReplacementCharacterAsItself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        StringCase{"LoneInvalidByte",
                   "a\xff"
                   "b",
                   R"("a\ufffdb")"},
        StringCase{"LoneContinuationByte", "\x80", R"("\ufffd")"},
        StringCase{"TruncatedSequenceOnePerByte",
                   "a\xe2\x82"
                   "b",
                   R"("a\ufffd\ufffdb")"},
        StringCase{"TruncatedAtEnd", "\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"OverlongForm", "\xc0\xaf", R"("\ufffd\ufffd")"},
        StringCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"AboveUnicodeRange", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        StringCase{"InvalidNextToEscapes", "<\xff>", R"("\u003c\ufffd\u003e")"}),
    [](const testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

TEST(JsonWriterTest, Scalars) {
    EXPECT_EQ(writeJson(nullptr), "null\n");
    EXPECT_EQ(writeJson(JsonValue{}), "null\n");
    EXPECT_EQ(writeJson(true), "true\n");
    EXPECT_EQ(writeJson(false), "false\n");
    // A literal 0 could also convert to a null pointer or a bool, so this checks that it stays a
    // number.
    EXPECT_EQ(writeJson(0), "0\n");
    EXPECT_EQ(writeJson(-1), "-1\n");
    EXPECT_EQ(writeJson(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808\n");
    EXPECT_EQ(writeJson(std::numeric_limits<std::int64_t>::max()), "9223372036854775807\n");
    // This value does not fit in int64, so unsigned numbers must not pass through the signed type.
    EXPECT_EQ(writeJson(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615\n");
}

// Bytes compare as unsigned: "B" (42) comes before "a" (61), and the key starting with c3 comes
// last. As signed characters it would come first.
TEST(JsonWriterTest, MapKeysInAscendingByteOrder) {
    const JsonMap map{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"", 5}, {"ab", 6}};
    EXPECT_EQ(writeJson(map), "{\"\":5,\"B\":3,\"a\":2,\"ab\":6,\"b\":1,\"\xc3\xa9\":4}\n");
}

TEST(JsonWriterTest, ErrorReplyPutsErrorBeforeOk) {
    EXPECT_EQ(writeJson(JsonMap{{"ok", false}, {"error", "POST required"}}),
              "{\"error\":\"POST required\",\"ok\":false}\n");
}

TEST(JsonWriterTest, RecordKeepsDeclaredOrder) {
    const JsonRecord record{{"z", 1}, {"a", "x"}, {"m", nullptr}};
    EXPECT_EQ(writeJson(record), "{\"z\":1,\"a\":\"x\",\"m\":null}\n");
}

// Sorting applies to each map alone: the record inside keeps host before port although the outer
// keys are reordered. An empty record is {}, not [].
TEST(JsonWriterTest, NestedAndEmptyContainers) {
    const JsonMap map{{"ok", true},
                      {"server", JsonRecord{{"host", "h"}, {"port", 1}}},
                      {"status", JsonMap{}},
                      {"list", JsonRecord{}}};
    EXPECT_EQ(writeJson(map),
              "{\"list\":{},\"ok\":true,\"server\":{\"host\":\"h\",\"port\":1},\"status\":{}}\n");
}

TEST(JsonWriterTest, ArraysKeepTheirOrderAndNest) {
    EXPECT_EQ(writeJson(JsonMap{{"a", JsonArray{}}, {"b", JsonArray{3, "x", JsonArray{true}, JsonMap{{"k", 1}}}}}),
              "{\"a\":[],\"b\":[3,\"x\",[true],{\"k\":1}]}\n");
}

// The key goes through the same escaping as a value, including the replacement of the invalid byte
// ff.
TEST(JsonWriterTest, KeysAreEscapedLikeTexts) {
    EXPECT_EQ(writeJson(JsonMap{{"<\"k\n\xff", "v"}}), "{\"\\u003c\\\"k\\n\\ufffd\":\"v\"}\n");
}

// appendJsonString adds to the caller's buffer without clearing it, so a document can be built up
// in one string.
TEST(JsonWriterTest, AppendKeepsWhatIsThere) {
    std::string out = "prefix:";
    appendJsonString(out, "x");
    EXPECT_EQ(out, "prefix:\"x\"");
}

}  // namespace
}  // namespace velderhop::control::codec
