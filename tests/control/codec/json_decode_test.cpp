/*
 * Pins down how decodeRequest fills a caller's strings and integers from a JSON body, and the
 * exact text it returns when it refuses one. Most bodies go through Probe, which binds its two
 * members to a field table; separate suites hold accepted bodies, refused ones and ones cut off at
 * the size limit, and single tests cover nesting, long bodies and other tables. Success is
 * nullopt. Together the cases fix an order of judgement: the syntax of the first value, then its
 * contents, then whatever follows it. A change to that order alters which message a client sees
 * for a body with two faults.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/codec/json_decode.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::codec {
namespace {

using ::velderhop::test::PrintTo;

using namespace std::string_literals;

// The probe route's record, with values that show whether a field was touched.
struct Probe {
    std::string host = "keep";
    std::int64_t port = 7;

    // The table points at this object's own members, and the type of each pointer decides which
    // JSON kind the key takes: a string for host, an integer for port. Nothing is reset between
    // calls, so a probe that is used again keeps what an earlier accepted body stored.
    std::optional<std::string> decode(std::string_view body, bool tooLarge = false) {
        const JsonField fields[] = {{"host", &host}, {"port", &port}};
        return decodeRequest(body, fields, tooLarge);
    }
};

struct AcceptCase {
    const char* name;
    std::string body;
    // A case whose body leaves the host alone expects "keep", and likewise 7 for the port. An
    // empty host therefore means that an empty string was really stored.
    std::string host;
    std::int64_t port;
};

class DecodeAcceptTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(DecodeAcceptTest, FillsFields) {
    Probe probe;
    EXPECT_EQ(probe.decode(GetParam().body), std::nullopt);
    EXPECT_EQ(probe.host, GetParam().host);
    EXPECT_EQ(probe.port, GetParam().port);
}

// U+FFFD in UTF-8. The decoder puts one in place of each invalid byte and each unpaired surrogate
// escape.
const std::string replacement = "\xef\xbf\xbd";

// Keys match without regard to case, and members are applied in body order: after HOST "b", host
// "a" wins because it is later, not because it is spelled exactly. A null changes nothing, even
// after an earlier value for the same key. The bytes c5 bf are the long s, which folds to s. In
// TwoHighSurrogatesThenPair the first d800 is unpaired and replaced, while d83d and de00 join into
// one four-byte character. The s suffix on the Escapes text keeps its final NUL, and the split
// literal in InvalidByteReplaced stops the b from being read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeAcceptTest,
    testing::Values(
        AcceptCase{"Both", R"({"host":"play.example.net","port":19132})", "play.example.net", 19132},
        AcceptCase{"WhiteSpaceAround", " \t\r\n{ \"host\" : \"h\" ,\n\"port\" : 1 } \n\r\t ", "h", 1},
        AcceptCase{"KeysOfOtherCase", R"({"Host":"h","PORT":5})", "h", 5},
        AcceptCase{"LongSFoldsToS", "{\"ho\xc5\xbft\":\"h\"}", "h", 7},
        AcceptCase{"LaterDuplicateWins", R"({"host":"a","host":"b"})", "b", 7},
        AcceptCase{"LaterCaseVariantWins", R"({"host":"a","HOST":"b"})", "b", 7},
        AcceptCase{"LaterExactKeyWins", R"({"HOST":"b","host":"a"})", "a", 7},
        AcceptCase{"NullBody", "null", "keep", 7}, AcceptCase{"NullBodyWithBlanks", " null \n", "keep", 7},
        AcceptCase{"NullFieldsLeaveThem", R"({"host":null,"port":null})", "keep", 7},
        AcceptCase{"LaterNullKeepsEarlierValue", R"({"host":"a","host":null})", "a", 7},
        AcceptCase{"EmptyObject", "{}", "keep", 7}, AcceptCase{"EmptyString", R"({"host":""})", "", 7},
        AcceptCase{"Int64Min", R"({"port":-9223372036854775808})", "keep", INT64_MIN},
        AcceptCase{"Int64Max", R"({"port":9223372036854775807})", "keep", INT64_MAX},
        AcceptCase{"NegativeZero", R"({"port":-0})", "keep", 0},
        AcceptCase{"Escapes", R"({"host":"a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00\u0000"})",
                   "a\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80\0"s, 7},
        AcceptCase{"HtmlEscapesDecoded", R"({"host":"\u003cb\u003e"})", "<b>", 7},
        AcceptCase{"LoneHighSurrogate", R"({"host":"\ud800"})", replacement, 7},
        AcceptCase{"LoneLowSurrogateThenHighThenLetter", R"({"host":"\udc00\ud800\u0041"})",
                   replacement + replacement + "A", 7},
        AcceptCase{"TwoHighSurrogatesThenPair", R"({"host":"\ud800\ud83d\ude00"})",
                   replacement + "\xf0\x9f\x98\x80", 7},
        AcceptCase{"EscapedBackslashBeforeU", R"({"host":"\\ud800"})", "\\ud800", 7},
        AcceptCase{"InvalidByteReplaced",
                   "{\"host\":\"a\xff"
                   "b\"}",
                   "a" + replacement + "b", 7},
        AcceptCase{"TruncatedSequenceOnePerByte", "{\"host\":\"\xe2\x82\"}", replacement + replacement, 7},
        AcceptCase{"RawMultiByteKept", "{\"host\":\"caf\xc3\xa9\x7f\"}", "caf\xc3\xa9\x7f", 7},
        AcceptCase{"LongTrailingBlanks", R"({"port":1})" + std::string(65000, ' '), "keep", 1}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

struct RefuseCase {
    const char* name;
    std::string body;
    std::string error;
};

class DecodeRefuseTest : public testing::TestWithParam<RefuseCase> {};

// Decoding is all or nothing. In {"host":"a","motd":"x"} the host is good and comes first, yet it
// must still read "keep" once motd has been refused. The same holds when the fault lies after a
// complete object, so values may be stored only when the whole body has passed.
TEST_P(DecodeRefuseTest, ReportsFaultAndLeavesFields) {
    Probe probe;
    EXPECT_EQ(probe.decode(GetParam().body), GetParam().error);
    EXPECT_EQ(probe.host, "keep");
    EXPECT_EQ(probe.port, 7);
}

// Unlike the other refusals, this text has no "invalid request: " in front.
const std::string notOne = "request must contain one JSON object";

// Plain EOF means that no value had begun. Once one has, even with a single brace, running out of
// input is "unexpected EOF", as the next suite shows.
INSTANTIATE_TEST_SUITE_P(Empty, DecodeRefuseTest,
                         testing::Values(RefuseCase{"Nothing", "", "invalid request: EOF"},
                                         RefuseCase{"OnlyBlanks", " \r\n\t ", "invalid request: EOF"}),
                         [](const testing::TestParamInfo<RefuseCase>& info) {
                             return std::string(info.param.name);
                         });

// Each message names the first character that cannot continue the text, and the place where it
// stood. In {"port":01} the 0 is already a whole number, so the 1 is reported as following a
// key:value pair, not as a bad digit. A byte outside ASCII is shown alone in hex, so a two-byte
// character is reported by its first byte, \xc3. Input that stops inside a value is an unexpected
// EOF, not an invalid character. RawNulInString needs the s suffix, as the body would otherwise
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DecodeRefuseTest,
    testing::Values(
        RefuseCase{"Garbage", "x", "invalid request: invalid character 'x' looking for beginning of value"},
        RefuseCase{"GarbageAfterBlanks", "  \n}",
                   "invalid request: invalid character '}' looking for beginning of value"},
        RefuseCase{"NonAsciiByte", "\xc3\xa9",
                   "invalid request: invalid character '\\xc3' looking for beginning of value"},
        RefuseCase{"OpenObject", "{", "invalid request: unexpected EOF"},
        RefuseCase{"OpenValue", R"({"host":)", "invalid request: unexpected EOF"},
        RefuseCase{"OpenString", R"({"host":"a)", "invalid request: unexpected EOF"},
        RefuseCase{"OpenAfterValue", R"({"host":"a")", "invalid request: unexpected EOF"},
        RefuseCase{"OpenLiteral", "nul", "invalid request: unexpected EOF"},
        RefuseCase{"OpenNumber", R"({"port":1)", "invalid request: unexpected EOF"},
        RefuseCase{"MissingColon", R"({"host" "a"})",
                   "invalid request: invalid character '\"' after object key"},
        RefuseCase{"MissingComma", R"({"host":"a" "port":1})",
                   "invalid request: invalid character '\"' after object key:value pair"},
        RefuseCase{"TrailingComma", R"({"host":"a",})",
                   "invalid request: invalid character '}' looking for beginning of object key string"},
        RefuseCase{"UnquotedKey", "{host:1}",
                   "invalid request: invalid character 'h' looking for beginning of object key string"},
        RefuseCase{"SingleQuotes", "{'host':1}",
                   "invalid request: invalid character '\\'' looking for beginning of object key string"},
        RefuseCase{"MissingValue", R"({"host":})",
                   "invalid request: invalid character '}' looking for beginning of value"},
        RefuseCase{"BadLiteral", R"({"host":tru})",
                   "invalid request: invalid character '}' in literal true (expecting 'e')"},
        RefuseCase{"BadLiteralStart", R"({"host":nUll})",
                   "invalid request: invalid character 'U' in literal null (expecting 'u')"},
        RefuseCase{"LeadingZero", R"({"port":01})",
                   "invalid request: invalid character '1' after object key:value pair"},
        RefuseCase{"PlusSign", R"({"port":+1})",
                   "invalid request: invalid character '+' looking for beginning of value"},
        RefuseCase{"LoneMinus", R"({"port":-})", "invalid request: invalid character '}' in numeric literal"},
        RefuseCase{"BareDot", R"({"port":1.})",
                   "invalid request: invalid character '}' after decimal point in numeric literal"},
        RefuseCase{"BareExponent", R"({"port":1e+})",
                   "invalid request: invalid character '}' in exponent of numeric literal"},
        RefuseCase{"BadEscape", R"({"host":"a\qb"})",
                   "invalid request: invalid character 'q' in string escape code"},
        RefuseCase{"BadHexEscape", R"({"host":"\u12x4"})",
                   "invalid request: invalid character 'x' in \\u hexadecimal character escape"},
        RefuseCase{"RawLineFeedInString", "{\"host\":\"a\nb\"}",
                   "invalid request: invalid character '\\n' in string literal"},
        RefuseCase{"RawNulInString", "{\"host\":\"\0\"}"s,
                   "invalid request: invalid character '\\x00' in string literal"},
        RefuseCase{"ArrayTrailingComma", "[1,]",
                   "invalid request: invalid character ']' looking for beginning of value"},
        RefuseCase{"ArrayMissingComma", "[1 2]",
                   "invalid request: invalid character '2' after array element"},
        RefuseCase{"Comment", R"({"host":"a"/*c*/})",
                   "invalid request: invalid character '/' after object key:value pair"},
        // The whole value is checked first: a later syntax fault wins over an unknown key.
        RefuseCase{"SyntaxBeatsUnknownKey", R"({"motd":"x","host":})",
                   "invalid request: invalid character '}' looking for beginning of value"},
        RefuseCase{"SyntaxBeatsWrongKind", R"({"port":"x","host":"a"x})",
                   "invalid request: invalid character 'x' after object key:value pair"}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

// These bodies are well formed, so the first fault in body order is the one reported. An unknown
// key is refused even when its value is null, and is quoted as sent, with escapes added and
// invalid bytes replaced; a known key is named as in the table, so PORT is reported as port. An
// integer field takes only an integer literal within int64: 1.0 and 1e2 are refused although their
// values are whole, and 9223372036854775808 is one too many. Those messages quote the number,
// while a plain mismatch of kinds names only the kind.
INSTANTIATE_TEST_SUITE_P(
    Contents, DecodeRefuseTest,
    testing::Values(
        RefuseCase{"UnknownKey", R"({"host":"a","motd":"x"})",
                   "invalid request: json: unknown field \"motd\""},
        RefuseCase{"UnknownKeyWithNull", R"({"motd":null})", "invalid request: json: unknown field \"motd\""},
        RefuseCase{"UnknownKeyQuoted", R"({"a\"b\n":1})",
                   "invalid request: json: unknown field \"a\\\"b\\n\""},
        RefuseCase{"UnknownKeyInvalidUtf8", "{\"h\xff\":1}",
                   "invalid request: json: unknown field \"h\xef\xbf\xbd\""},
        RefuseCase{"KeyWithTrailingBlank", R"({"host ":"a"})",
                   "invalid request: json: unknown field \"host \""},
        RefuseCase{"UnknownKeyWithNestedValue", R"({"x":{"host":"a","y":[1,{"z":2}]}})",
                   "invalid request: json: unknown field \"x\""},
        RefuseCase{"FirstFaultWins", R"({"port":"x","motd":1})",
                   "invalid request: json: cannot put string into field \"port\" of type integer"},
        RefuseCase{"StringForInteger", R"({"port":"19132"})",
                   "invalid request: json: cannot put string into field \"port\" of type integer"},
        RefuseCase{"NumberForString", R"({"host":1})",
                   "invalid request: json: cannot put number into field \"host\" of type string"},
        RefuseCase{"BooleanForString", R"({"host":true})",
                   "invalid request: json: cannot put boolean into field \"host\" of type string"},
        RefuseCase{"BooleanForInteger", R"({"port":false})",
                   "invalid request: json: cannot put boolean into field \"port\" of type integer"},
        RefuseCase{"ObjectForString", R"({"host":{"a":1}})",
                   "invalid request: json: cannot put object into field \"host\" of type string"},
        RefuseCase{"ArrayForInteger", R"({"port":[1]})",
                   "invalid request: json: cannot put array into field \"port\" of type integer"},
        RefuseCase{"FieldNameNotKeySpelling", R"({"PORT":"1"})",
                   "invalid request: json: cannot put string into field \"port\" of type integer"},
        RefuseCase{"Fraction", R"({"port":1.0})",
                   "invalid request: json: cannot put number 1.0 into field \"port\" of type integer"},
        RefuseCase{"Exponent", R"({"port":1e2})",
                   "invalid request: json: cannot put number 1e2 into field \"port\" of type integer"},
        RefuseCase{"NegativeExponent", R"({"port":-5E-1})",
                   "invalid request: json: cannot put number -5E-1 into field \"port\" of type integer"},
        RefuseCase{"AboveInt64", R"({"port":9223372036854775808})",
                   "invalid request: json: cannot put number 9223372036854775808 into field \"port\" of type "
                   "integer"},
        RefuseCase{"AboveUint64", R"({"port":18446744073709551616})",
                   "invalid request: json: cannot put number 18446744073709551616 into field \"port\" of "
                   "type integer"},
        RefuseCase{"BelowInt64", R"({"port":-9223372036854775809})",
                   "invalid request: json: cannot put number -9223372036854775809 into field \"port\" of "
                   "type integer"},
        RefuseCase{"HugeExponent", R"({"port":1e99999999999})",
                   "invalid request: json: number 1e99999999999 is out of range"},
        RefuseCase{"TopString", R"("host")",
                   "invalid request: json: cannot put string into request of type object"},
        RefuseCase{"TopNumber", "19132",
                   "invalid request: json: cannot put number into request of type object"},
        RefuseCase{"TopBoolean", "true",
                   "invalid request: json: cannot put boolean into request of type object"},
        RefuseCase{"TopArray", R"([{"host":"a"}])",
                   "invalid request: json: cannot put array into request of type object"},
        // The first value is judged before what follows it.
        RefuseCase{"TopNumberThenGarbage", "5x",
                   "invalid request: json: cannot put number into request of type object"},
        RefuseCase{"ValueFaultThenSecondValue", R"({"motd":1}{})",
                   "invalid request: json: unknown field \"motd\""}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

// The first value is acceptable in each of these, and whatever follows gets the same answer
// whether it is valid JSON or not. The second value is not examined, so its unknown key goes
// unmentioned. In "nullx" the literal is complete before the x, which makes the x trailing text
// and not a syntax fault. A byte order mark does not count as white space.
INSTANTIATE_TEST_SUITE_P(
    Trailing, DecodeRefuseTest,
    testing::Values(RefuseCase{"TwoObjects", R"({"host":"a"}{"port":1})", notOne},
                    RefuseCase{"TwoObjectsOnLines", "{\"host\":\"a\"}\n{\"port\":1}\n", notOne},
                    RefuseCase{"Garbage", R"({"host":"a"} x)", notOne},
                    RefuseCase{"StrayBrace", R"({"host":"a"}})", notOne},
                    RefuseCase{"SecondValueWithUnknownKey", R"({} {"motd":1})", notOne},
                    RefuseCase{"TwoNulls", "null null", notOne},
                    RefuseCase{"NullThenGarbage", "nullx", notOne},
                    RefuseCase{"ByteOrderMarkAfter", "{}\xef\xbb\xbf", notOne}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

TEST(DecodeRequestTest, NestingIsBounded) {
    Probe probe;
    // 64 levels are read (and refused for their kind); one more is too deep.
    EXPECT_EQ(probe.decode(std::string(64, '[') + std::string(64, ']')),
              "invalid request: json: cannot put array into request of type object");
    EXPECT_EQ(probe.decode(std::string(65, '[') + std::string(65, ']')),
              "invalid request: exceeded max nesting depth of 64");
    // The unknown key motd and the missing end of the text are both passed over in favour of the
    // depth message, so the bound applies while the syntax is being read, before any key is
    // judged.
    EXPECT_EQ(probe.decode(R"({"motd":)" + std::string(100000, '[')),
              "invalid request: exceeded max nesting depth of 64");
    // A brace cannot start a key, so the second character is already a syntax fault and the depth
    // limit is never reached.
    EXPECT_EQ(probe.decode(std::string(30000, '{')),
              "invalid request: invalid character '{' looking for beginning of object key string");
}

TEST(DecodeRequestTest, LongStringWithEscapesIsWhole) {
    // Escapes make the parser hand the text over in pieces.
    std::string body = R"({"host":")";
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        // Odd steps add a six-character escape that decodes to two bytes, even steps one plain
        // letter. The text therefore takes 70000 characters in the body and 30000 bytes when
        // decoded. The body is longer than 65536 and still accepted: decodeRequest does not
        // measure it, and learns of the limit only through its tooLarge argument.
        body += i % 2 ? "\\u00e9" : "x";
        expected += i % 2 ? "\xc3\xa9" : "x";
    }
    // The port after the long text shows that reading goes on correctly at the next key.
    body += R"(","port":65535})";
    Probe probe;
    EXPECT_EQ(probe.decode(body), std::nullopt);
    EXPECT_EQ(probe.host, expected);
    EXPECT_EQ(probe.port, 65535);
}

TEST(DecodeRequestTest, FieldsOfALargerRecord) {
    // The start route's record: a key that is a prefix of another must not match it.
    std::string host, motd, subMotd;
    std::int64_t port = 0;
    const JsonField fields[] = {{"host", &host}, {"port", &port}, {"motd", &motd}, {"subMotd", &subMotd}};
    // The body's order differs from the table's, and SUBMOTD must reach subMotd without touching
    // motd.
    EXPECT_EQ(decodeRequest(R"({"SUBMOTD":"s","motd":"m","host":"h","port":2})", fields), std::nullopt);
    EXPECT_EQ(subMotd, "s");
    EXPECT_EQ(motd, "m");
    EXPECT_EQ(host, "h");
    EXPECT_EQ(port, 2);
    // A key that is only the beginning of a table name is unknown too.
    EXPECT_EQ(decodeRequest(R"({"sub":"s"})", fields), "invalid request: json: unknown field \"sub\"");
}

// With an empty table each key is unknown, but the body still has to be a proper request.
TEST(DecodeRequestTest, NoFieldsAcceptsOnlyEmptyObjects) {
    EXPECT_EQ(decodeRequest("{}", {}), std::nullopt);
    EXPECT_EQ(decodeRequest(R"({"a":1})", {}), "invalid request: json: unknown field \"a\"");
}

struct CutCase {
    const char* name;
    std::string body;  // what was read before the limit
    std::optional<std::string> error;
};

class DecodeCutBodyTest : public testing::TestWithParam<CutCase> {};

TEST_P(DecodeCutBodyTest, Refuses) {
    Probe probe;
    // True tells the decoder that the body went on beyond the bytes it was given.
    EXPECT_EQ(probe.decode(GetParam().body, true), GetParam().error);
    EXPECT_EQ(probe.host, "keep");
}

// Takes the place of both EOF messages when the body was cut, since the input ran out because of
// the limit and not because the client stopped.
const std::string tooLarge = "invalid request: http: request body too large";

// The cut matters only if reading gets as far as the end of the bytes. A syntax fault or an
// unknown key found earlier is reported as usual. An object that closed before the cut is refused
// as not being the only content, because more bytes followed it. In NumberAtCut further digits
// might have come, so 12 is not taken as the port. The sizes add up to 65536: 9 characters before
// the open string's 65527 letters, and a 12-character object before 65524 blanks.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeCutBodyTest,
    testing::Values(CutCase{"NothingRead", "", tooLarge},
                    CutCase{"OnlyBlanks", std::string(65536, ' '), tooLarge},
                    CutCase{"StringOpen", R"({"host":")" + std::string(65527, 'a'), tooLarge},
                    CutCase{"NumberAtCut", R"({"port":12)", tooLarge},
                    CutCase{"ObjectClosedBeforeCut", R"({"host":"a"})" + std::string(65524, ' '), notOne},
                    CutCase{"ObjectClosedAtCut", R"({"host":"a"})", notOne},
                    CutCase{"UnknownKeyBeforeCut", R"({"motd":"a"})",
                            "invalid request: json: unknown field \"motd\""},
                    CutCase{"SyntaxFaultBeforeCut", R"({"host":x)",
                            "invalid request: invalid character 'x' looking for beginning of value"}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(DecodeRequestTest, FullSizeBodyIsAccepted) {
    // The text around the host takes 11 characters, 9 before it and 2 after, which leaves 65525
    // for the host.
    std::string body = R"({"host":")" + std::string(65536 - 11, 'h') + "\"}";
    // Stops the test if that sum is wrong, as a shorter body would pass without trying the limit.
    ASSERT_EQ(body.size(), 65536u);
    Probe probe;
    EXPECT_EQ(probe.decode(body), std::nullopt);
    EXPECT_EQ(probe.host.size(), 65536u - 11);
}

}  // namespace
}  // namespace velderhop::control::codec
