/*
 * Checks validateTarget, which gives back no value for an acceptable host and port and otherwise
 * the message to show. The table also fixes the order of its checks: a blank host comes first,
 * then a host that looks like a URL, then the port. So a blank host with port 0 gets the address
 * message, and h/ with port -1 the URL message.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "control/codec/target.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::codec {
namespace {

using ::velderhop::test::PrintTo;

const std::string noAddress = "enter a server address";
const std::string notUrl = "enter only the server hostname/IP, not a URL";
const std::string badPort = "port must be between 1 and 65535";

struct TargetCase {
    const char* name;
    std::string host;
    // Wide enough to carry bad values to the check unchanged: in 16 bits 65536 would wrap to 0 and
    // -1 to 65535, which is a valid port.
    std::int64_t port;
    std::optional<std::string> error;
};

class ValidateTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(ValidateTargetTest, Checks) {
    EXPECT_EQ(validateTarget(GetParam().host, GetParam().port), GetParam().error);
}

// A colon alone does not make a URL, so h:19132 passes, while a slash, ? or # is refused.
INSTANTIATE_TEST_SUITE_P(
    Targets, ValidateTargetTest,
    testing::Values(
        TargetCase{"HostName", "play.example.net", 19132, std::nullopt},
        TargetCase{"Address", "203.0.113.7", 1, std::nullopt},
        TargetCase{"HighestPort", "h", 65535, std::nullopt},
        TargetCase{"ColonPasses", "h:19132", 19132, std::nullopt},
        TargetCase{"BlanksAroundHost", " \t h \n", 19132, std::nullopt},
        TargetCase{"Empty", "", 19132, noAddress}, TargetCase{"Blanks", " \t\r\n", 19132, noAddress},
        TargetCase{"UnicodeBlanks", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", 19132, noAddress},
        TargetCase{"EmptyBeatsBadPort", "  ", 0, noAddress}, TargetCase{"Scheme", "http://h", 19132, notUrl},
        TargetCase{"SchemeOnly", "://", 19132, notUrl}, TargetCase{"Path", "h/x", 19132, notUrl},
        TargetCase{"Query", "h?x", 19132, notUrl}, TargetCase{"Fragment", "h#x", 19132, notUrl},
        TargetCase{"UrlBeatsBadPort", "h/", -1, notUrl}, TargetCase{"PortZero", "h", 0, badPort},
        TargetCase{"PortNegative", "h", -1, badPort}, TargetCase{"PortAbove", "h", 65536, badPort},
        TargetCase{"PortHuge", "h", INT64_MAX, badPort}, TargetCase{"PortLowest", "h", INT64_MIN, badPort}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velderhop::control::codec
