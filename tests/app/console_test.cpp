/*
 * Checks two text results: the full paths to try for a program under a given search path, and the
 * banner built around the control page's address. The path cases are rows of a table that feeds
 * one parameterised test; the banner is compared whole, so a changed word or line break fails it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/browser.hpp"
#include "app/console.hpp"
#include "common/version.hpp"
#include "support/named_case.hpp"

namespace velderhop::app {
namespace {

using ::velderhop::test::PrintTo;


struct SearchCase {
    // Becomes the end of the test's name through the lambda below, so it must be unique in the
    // table and use only letters, digits and underscores.
    const char* name;
    const char* searchPath;
    std::vector<std::string> expected;
};

class ExecutableCandidatesTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ExecutableCandidatesTest, SearchesAbsoluteDirectoriesOnly) {
    // Order counts too: "/usr/local/bin:/usr/bin" must give the /usr/local/bin path first.
    EXPECT_EQ(executableCandidates("xdg-open", GetParam().searchPath), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableCandidatesTest,
    ::testing::Values(
        SearchCase{"InOrder", "/usr/local/bin:/usr/bin", {"/usr/local/bin/xdg-open", "/usr/bin/xdg-open"}},
        SearchCase{"TrailingSlash", "/opt/tools/", {"/opt/tools/xdg-open"}},
        // An empty entry means the current directory: never searched.
        SearchCase{"EmptyEntries", ":/usr/bin::/bin:", {"/usr/bin/xdg-open", "/bin/xdg-open"}},
        SearchCase{"RelativeEntries", ".:bin:./tools:/usr/bin", {"/usr/bin/xdg-open"}},
        SearchCase{"EmptyPath", "", {}},
        SearchCase{"OnlyCurrentDirectory", ".", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BannerTest, FiveLinesWithTheAddress) {
    EXPECT_EQ(bannerText(pageAddress("127.0.0.1", 50123)),
              "Velderhop " + std::string(velderhop::version) + "\n"
              "Free. No ads. No accounts. No telemetry. Bedrock relay only.\n"
              "Control page: http://127.0.0.1:50123/\n"
              "Console discovery uses UDP 19132 on your local network.\n"
              "Keep this window open while a console is connected. Press Ctrl+C to exit.\n");
}

}  // namespace
}  // namespace velderhop::app
