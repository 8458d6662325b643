/*
 * Checks cleanPath against pairs of input and result: repeated slashes collapse, . and .. segments
 * are resolved without climbing above the root, and a missing leading slash is added.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "control/codec/path_clean.hpp"

namespace velderhop::control::codec {
namespace {

struct PathCase {
    std::string input;
    std::string clean;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row shows as text.
void PrintTo(const PathCase& row, std::ostream* os) { *os << '"' << row.input << "\" cleans to \"" << row.clean << '"'; }

class CleanPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(CleanPathTest, Cleans) { EXPECT_EQ(cleanPath(GetParam().input), GetParam().clean); }

// Apart from the root, a final slash needs one in the input: /api/status/. loses it,
// /api/status/./ keeps it. Percent escapes are not decoded.
INSTANTIATE_TEST_SUITE_P(
    Paths, CleanPathTest,
    testing::Values(PathCase{"", "/"}, PathCase{"/", "/"}, PathCase{"/api/status", "/api/status"},
                    PathCase{"//api//status", "/api/status"}, PathCase{"/api/./status", "/api/status"},
                    PathCase{"/a/../api/status", "/api/status"}, PathCase{"/..", "/"},
                    PathCase{"/../..//api", "/api"}, PathCase{"/api/status/", "/api/status/"},
                    PathCase{"/api/status//", "/api/status/"}, PathCase{"/api/status/.", "/api/status"},
                    PathCase{"/api/status/./", "/api/status/"}, PathCase{"/api/status/..", "/api"},
                    PathCase{"/./", "/"}, PathCase{"//", "/"}, PathCase{"/a/b/../../", "/"},
                    PathCase{"/a/b/../", "/a/"}, PathCase{"api/status", "/api/status"},
                    PathCase{"/.../..a/a..", "/.../..a/a.."}, PathCase{"/%2e%2e/x", "/%2e%2e/x"}));

}  // namespace
}  // namespace velderhop::control::codec
