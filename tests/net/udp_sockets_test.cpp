// The descriptor table grown ahead: a socket opened later never waits for
// the kernel to grow it (an RCU grace period in a process with threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "net/udp_sockets.hpp"

namespace velderhop::net {
namespace {

#ifdef __linux__
// The length of this process's descriptor table ("FDSize" in /proc).
long descriptorTableSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

// Each test runs in a process of its own (ctest), and a table never shrinks.
struct Reserve {
    const char* name;
    long pastTheLimit;  // asked beyond the open-file limit by this much; 0: within it
};

class DescriptorTable : public testing::TestWithParam<Reserve> {};

TEST_P(DescriptorTable, GrowsAtOnceUpToTheOpenFileLimit) {
    const auto limit = openFileLimit();
    ASSERT_TRUE(limit);
    const long want = static_cast<long>(std::min<std::size_t>(*limit, 2048));
    const long before = descriptorTableSize();
    ASSERT_GT(before, 0) << "no FDSize in /proc/self/status";
    ASSERT_LT(before, want) << "the table is that long already: nothing to show";

    const long pastTheLimit = GetParam().pastTheLimit;
    reserveDescriptorTable(pastTheLimit ? static_cast<long>(*limit) + pastTheLimit : want);
    EXPECT_GE(descriptorTableSize(), want);
}

INSTANTIATE_TEST_SUITE_P(Reserve, DescriptorTable,
                         testing::Values(Reserve{"WithinTheLimit", 0}, Reserve{"PastTheLimit", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace velderhop::net
