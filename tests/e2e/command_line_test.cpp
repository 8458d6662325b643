// The command line of the real program: refusals, --help, --version and
// --no-browser. A refused command line starts nothing.
#include <csignal>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "control/http_client.hpp"
#include "e2e/running_program.hpp"
#include "support/named_case.hpp"

namespace velderhop::test {
namespace {

using ::velderhop::test::PrintTo;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Standard error without the "\r" a Windows program writes before "\n".
std::string plainErrors(const RunningProgram& program) {
    // Reads the whole error file afresh and drops each "\r" in it, so one expected text fits both
    // kinds of line ending.
    std::string text = program.errors();
    std::erase(text, '\r');
    return text;
}

// One refused command line. The message leaves out the "velderhop: " prefix and the hint about
// --help, which the test adds itself.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

// Waits for the exit first, so the pipe is at its end and readRest() need not run into its time
// limit. The whole of standard error is compared, so a second line of output would fail the test
// too.
TEST_P(RefusalTest, ExitsWithStatusTwoAndOneLineOfWhy) {
    RunningProgram program(GetParam().args);
    EXPECT_EQ(program.waitForExit(), 2);
    EXPECT_EQ(program.readRest(), "");  // no banner: no control page was opened
    EXPECT_EQ(plainErrors(program), "velderhop: " + GetParam().message + " (see velderhop --help)\n");
    EXPECT_FALSE(program.browserStarted());
}

// The last argument turns each case's name into the test's suffix. GoogleTest needs these to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusalTest,
    testing::Values(
        RefusalCase{"UnknownOption", {"--linkk", "a"}, "unknown option '--linkk'"},
        RefusalCase{"Positional", {"play.example.net"}, "unexpected argument 'play.example.net'"},
        RefusalCase{"MissingValue", {"--no-browser", "--link"}, "--link needs a value"},
        RefusalCase{"Url", {"--link", "http://play.example.net"},
                    "--link: enter only the server hostname/IP, not a URL"},
        RefusalCase{"PortOutOfRange", {"--link", "play.example.net:70000"},
                    "--link: port must be between 1 and 65535"},
        RefusalCase{"BlankHost", {"--link", " "}, "--link: enter a server address"},
        RefusalCase{"NameWithoutLink", {"--name", "Kids Room"}, "--name needs --link"},
        RefusalCase{"SubtitleWithoutLink", {"--subtitle", "x"}, "--subtitle needs --link"},
        RefusalCase{"ValueForFlag", {"--no-browser=1"}, "--no-browser takes no value"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLineTest, HelpAndVersionPrintAndExitWithStatusZero) {
    RunningProgram version({"--version"});
    // Reading to the end of output before waiting keeps the pipe drained, so the program cannot
    // block on a full one.
    EXPECT_EQ(version.readRest(), "Velderhop " + std::string(velderhop::version) + "\n");
    EXPECT_EQ(version.waitForExit(), 0);
    EXPECT_EQ(version.errors(), "");

    RunningProgram help({"--help"});
    const std::string usage = help.readRest();
    EXPECT_THAT(usage, StartsWith("Usage: velderhop "));
    EXPECT_THAT(usage, HasSubstr("--link HOST[:PORT]"));
    EXPECT_EQ(help.waitForExit(), 0);
    EXPECT_EQ(help.errors(), "");
    EXPECT_FALSE(help.browserStarted());
}

TEST(CommandLineTest, NoBrowserPrintsTheBannerButOpensNothing) {
    RunningProgram program({"--no-browser"});
    std::vector<std::string> banner;
    for (int i = 0; i < 5; ++i) {
        auto line = program.readLine();
        // Stops the test here on a missing line, so banner[2] below exists.
        ASSERT_TRUE(line) << "banner incomplete; stderr: " << program.errors();
        banner.push_back(*line);
    }
    EXPECT_EQ(banner[0], "Velderhop " + std::string(velderhop::version));
    const std::string prefix = "Control page: http://127.0.0.1:";
    ASSERT_THAT(banner[2], StartsWith(prefix));
    // stoi stops at the first character that is not a digit, so "54321/" gives 54321. The prefix
    // check above must come first, as it makes the substr valid.
    const auto port = static_cast<std::uint16_t>(std::stoi(banner[2].substr(prefix.size())));
    // Served only after the browser would have been started.
    HttpClient client(port);
    EXPECT_THAT(client.exchange("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
                StartsWith("HTTP/1.1 200 OK\r\n"));

    program.signal(SIGINT);
    // The banner's five lines are already consumed, so what remains starts with the empty line
    // printed before the shutdown message.
    EXPECT_EQ(program.readRest(), "\nShutting down...\n");
    EXPECT_EQ(program.waitForExit(), 0);
    // A browser started before the exit would have shown up by now.
    EXPECT_EQ(program.openedAddress(std::chrono::seconds(2)), std::nullopt);
    EXPECT_FALSE(program.browserStarted());
}

}  // namespace
}  // namespace velderhop::test
