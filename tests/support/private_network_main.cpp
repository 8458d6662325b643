// The main of the test binaries whose tests bind UDP 19132. ctest starts them
// through scripts/in-netns; one started by hand enters its namespace through
// the same helper, before any test (or a fixture's threads) starts.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <climits>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
void enterPrivateNetwork(int argc, char** argv) {
    if (std::getenv("VELDERHOP_TEST_NETNS") || std::getenv("VELDERHOP_NO_NETNS")) return;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    std::vector<char*> args{const_cast<char*>(VELDERHOP_IN_NETNS), const_cast<char*>("--or-outside"), self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(VELDERHOP_IN_NETNS, args.data());
    std::perror("cannot start " VELDERHOP_IN_NETNS);
}
#else
// Under wine the sockets are the wineserver's: scripts/windows-test runs the
// whole run, its server included, in one namespace.
void enterPrivateNetwork(int, char**) {}
#endif

}  // namespace

int main(int argc, char** argv) {
    enterPrivateNetwork(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
