/*
 * Pins the text of two logging helpers: logPrefix as a fixed-width local timestamp with six
 * fraction digits, and quote as an escaped, double-quoted literal. The first test moves the
 * process to UTC, so that local time has one right answer wherever it runs.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/log.hpp"

namespace velderhop {
namespace {

TEST(LogPrefix, LocalDateTimeWithMicroseconds) {
    using namespace std::chrono;
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
    // With TZ at UTC, second 1700000000 is 2023-11-14 22:13:20, and 42 microseconds must be padded
    // with zeros to .000042.
    const auto when = system_clock::time_point(seconds(1700000000) + microseconds(42));
    EXPECT_EQ(logPrefix(when), "2023/11/14 22:13:20.000042 ");
    const auto prefix = logPrefix(system_clock::now());
    // Shape "dddd/dd/dd dd:dd:dd.dddddd ".
    const std::string shape = "dddd/dd/dd dd:dd:dd.dddddd ";
    // Fatal on a mismatch, because the loop below indexes prefix by the positions of shape.
    ASSERT_EQ(prefix.size(), shape.size()) << prefix;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(prefix[i])) != 0 : prefix[i] == shape[i])
            << prefix;
}

TEST(Quote, EscapesLikeAQuotedLiteral) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"My SMP", R"("My SMP")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"a\tb\nc\r\x07", R"("a\tb\nc\r\a")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"caf\xc3\xa9 \xe2\x98\x85", "\"caf\xc3\xa9 \xe2\x98\x85\""},
        {"bad\xff", R"("bad\xff")"},
        {"\u2028\u00a0", R"("\u2028\u00a0")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velderhop
