// The command line: what each accepted form starts, and each refusal's words.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "common/version.hpp"
#include "support/named_case.hpp"

namespace velderhop::app {
namespace {

using ::velderhop::test::PrintTo;

// These three texts are what follows "--link: " in a refusal; the cases below add that prefix
// themselves.
const std::string noAddress = "enter a server address";
// Expected for a scheme, a path or a query alike.
const std::string notUrl = "enter only the server hostname/IP, not a URL";
// One text for each bad port: out of range, empty, negative, not a number, or too long for 64
// bits.
const std::string badPort = "port must be between 1 and 65535";

// The arguments leave out the program's name: the NoArguments case passes an empty list. The views
// point at string literals, so they stay valid throughout.
Result<CommandLine> parse(std::vector<std::string_view> args) { return parseCommandLine(args); }

// The motd is what --name gives and the subMotd what --subtitle gives; both are empty when the
// options are absent.
StartupLink linkTo(std::string host, std::int64_t port, std::string motd = "", std::string subMotd = "") {
    return StartupLink{std::move(host), port, std::move(motd), std::move(subMotd)};
}

struct AcceptedCase {
    // Becomes part of the test's name, so it must be unique within its list and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string_view> args;
    // In order: the action, the link if one was given, and a flag that is false only when
    // --no-browser was given.
    CommandLine expected;
};

// Holds no state; it exists to tie the test below to its own case type, apart from the refusals.
class AcceptedTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedTest, Parses) {
    const auto parsed = parse(GetParam().args);
    // Asserts rather than expects, because value() below needs a successful parse; on failure the
    // refusal's text is shown.
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Compares the whole command line, so a stray link or a wrong browser flag fails as well as a
    // wrong action.
    EXPECT_EQ(parsed.value(), GetParam().expected);
}

using Action = CommandLine::Action;

// A link without a port gets 19132. The lowest and highest ports, 1 and 65535, are accepted here,
// while their neighbours 0 and 65536 are among the refusals. "--subtitle=--x" shows that the
// equals form takes a value starting with dashes, which the form with a space refuses for "--link
// --no-browser". White space around a link is trimmed, tabs and newlines included.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, AcceptedTest,
    testing::Values(
        AcceptedCase{"NoArguments", {}, {Action::Run, std::nullopt, true}},
        AcceptedCase{"NoBrowser", {"--no-browser"}, {Action::Run, std::nullopt, false}},
        AcceptedCase{"Help", {"--help"}, {Action::Help, std::nullopt, true}},
        AcceptedCase{"Version", {"--version"}, {Action::Version, std::nullopt, true}},
        // The first of --help and --version decides; nothing after it is read.
        AcceptedCase{"HelpBeforeGarbage", {"--help", "--bogus"}, {Action::Help, std::nullopt, true}},
        AcceptedCase{"LinkDefaultPort", {"--link", "play.example.net"}, {Action::Run, linkTo("play.example.net", 19132), true}},
        AcceptedCase{"LinkWithPort", {"--link", "play.example.net:19133"}, {Action::Run, linkTo("play.example.net", 19133), true}},
        AcceptedCase{"LinkEqualsForm", {"--link=10.0.0.5:1"}, {Action::Run, linkTo("10.0.0.5", 1), true}},
        AcceptedCase{"LinkTrimmed", {"--link", " \t play.example.net:65535\n"}, {Action::Run, linkTo("play.example.net", 65535), true}},
        AcceptedCase{"LinkNamesAnyOrder",
                     {"--subtitle", "Survival", "--no-browser", "--link", "mc.local", "--name", "Kids Room"},
                     {Action::Run, linkTo("mc.local", 19132, "Kids Room", "Survival"), false}},
        // Names go to Start as typed: it cleans them, a blank one means the server's own.
        AcceptedCase{"NamesUntrimmed", {"--link", "mc.local", "--name", "  ", "--subtitle=--x"},
                     {Action::Run, linkTo("mc.local", 19132, "  ", "--x"), true}},
        AcceptedCase{"BracketedNoPort", {"--link", "[::1]"}, {Action::Run, linkTo("::1", 19132), true}},
        AcceptedCase{"BracketedPort", {"--link", "[fe80::1]:19133"}, {Action::Run, linkTo("fe80::1", 19133), true}},
        // Several colons without brackets: all host, as the page would take it.
        AcceptedCase{"BareIpv6", {"--link", "fe80::1"}, {Action::Run, linkTo("fe80::1", 19132), true}}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    std::vector<std::string_view> args;
    // The full text, compared exactly, so any change of wording in the parser has to be made here
    // too.
    std::string message;
};

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, SaysWhy) {
    const auto parsed = parse(GetParam().args);
    // Stops here if the arguments were accepted, since there would be no error to read below.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedTest,
    testing::Values(
        RefusedCase{"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
        RefusedCase{"UnknownWithValue", {"--port=5"}, "unknown option '--port'"},
        RefusedCase{"ShortOption", {"-h"}, "unknown option '-h'"},
        RefusedCase{"Positional", {"play.example.net"}, "unexpected argument 'play.example.net'"},
        RefusedCase{"EmptyArgument", {""}, "unexpected argument ''"},
        RefusedCase{"LinkWithoutValue", {"--link"}, "--link needs a value"},
        RefusedCase{"LinkFollowedByOption", {"--link", "--no-browser"}, "--link needs a value"},
        RefusedCase{"NameWithoutValue", {"--link", "a", "--name"}, "--name needs a value"},
        RefusedCase{"FlagWithValue", {"--no-browser=yes"}, "--no-browser takes no value"},
        RefusedCase{"HelpWithValue", {"--help=me"}, "--help takes no value"},
        RefusedCase{"TwoLinks", {"--link", "a", "--link", "b"}, "--link given more than once"},
        RefusedCase{"NameWithoutLink", {"--name", "Kids Room"}, "--name needs --link"},
        RefusedCase{"SubtitleWithoutLink", {"--no-browser", "--subtitle", "x"}, "--subtitle needs --link"},
        // The page's messages, word for word.
        RefusedCase{"Url", {"--link", "http://play.example.net"}, "--link: " + notUrl},
        RefusedCase{"UrlWithPort", {"--link", "https://play.example.net:19132"}, "--link: " + notUrl},
        RefusedCase{"Path", {"--link", "play.example.net/server"}, "--link: " + notUrl},
        RefusedCase{"Query", {"--link=play.example.net?x"}, "--link: " + notUrl},
        RefusedCase{"Blank", {"--link", "   "}, "--link: " + noAddress},
        RefusedCase{"EmptyEquals", {"--link="}, "--link: " + noAddress},
        RefusedCase{"OnlyPort", {"--link", ":19132"}, "--link: " + noAddress},
        RefusedCase{"PortTooLarge", {"--link", "play.example.net:70000"}, "--link: " + badPort},
        RefusedCase{"PortHuge", {"--link", "a:99999999999999999999999"}, "--link: " + badPort},
        RefusedCase{"PortZero", {"--link", "a:0"}, "--link: " + badPort},
        RefusedCase{"PortEmpty", {"--link", "a:"}, "--link: " + badPort},
        RefusedCase{"PortNegative", {"--link", "a:-1"}, "--link: " + badPort},
        RefusedCase{"PortNotNumber", {"--link", "a:abc"}, "--link: " + badPort},
        RefusedCase{"BracketPortTooLarge", {"--link", "[::1]:65536"}, "--link: " + badPort},
        RefusedCase{"EmptyBrackets", {"--link", "[]:19132"}, "--link: " + noAddress},
        RefusedCase{"UnclosedBracket", {"--link", "[::1"}, "--link: missing ']' after an IPv6 address"},
        RefusedCase{"TextAfterBracket", {"--link", "[::1]19132"}, "--link: unexpected text after ']'"},
        // Arguments are read in order: the first fault decides.
        RefusedCase{"FirstFaultWins", {"--bogus", "--link", "http://x"}, "unknown option '--bogus'"}),
    [](const auto& info) { return info.param.name; });

// The line adds the program's name in front and the hint and a newline behind. The port message is
// spelled out in the expected text, so this test also holds badPort to its exact words.
TEST(CommandLineTextTest, RefusalIsOneLinePointingToHelp) {
    EXPECT_EQ(refusalLine(Error("--link: " + badPort)),
              "velderhop: --link: port must be between 1 and 65535 (see velderhop --help)\n");
}

TEST(CommandLineTextTest, VersionAndUsage) {
    // Built from the version constant, so a new version number needs no change here.
    EXPECT_EQ(versionText(), "Velderhop " + std::string(velderhop::version) + "\n");
    const std::string usage = usageText();
    EXPECT_TRUE(usage.starts_with("Usage: velderhop "));
    // Looks for each option's text anywhere in the usage, leaving order and layout free; a missing
    // one is named in the failure.
    for (const char* flag : {"--link HOST[:PORT]", "--name TEXT", "--subtitle TEXT", "--no-browser", "--help", "--version"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace velderhop::app
