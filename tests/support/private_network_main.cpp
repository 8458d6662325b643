// The main of the test binaries whose tests bind UDP 19132: the namespace
// comes first, before any test (or the fixture's threads) starts.
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/private_network.hpp"

int main(int argc, char** argv) {
    if (const auto missing = velderhop::test::enterPrivateNetwork())
        std::fprintf(stderr, "no network namespace of its own (%s): tests that bind UDP 19132 are skipped\n",
                     missing->c_str());
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
