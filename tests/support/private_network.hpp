#pragma once
// Tests that bind UDP 19132 run in a network namespace of their own (only a
// loopback, up): they neither meet nor disturb a Velderhop, a Bedrock server
// or another test run on this machine. ctest starts a binary built with
// velderhop_test(... PRIVATE_NETWORK) through scripts/in-netns, which makes
// it; each test that binds 19132 starts with VELDERHOP_REQUIRE_PRIVATE_NETWORK(),
// which skips it, saying why, where no namespace could be made, and fails it
// under CI=true.

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velderhop::test {

// Why this process has no network namespace of its own, or nothing when it
// has one (scripts/in-netns says so in the environment).
std::optional<std::string> privateNetworkMissing();

// CI=true: a test that cannot run there fails rather than skips.
bool underCi();

}  // namespace velderhop::test

#define VELDERHOP_REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                                     \
        if (const auto velderhopNoNetns = ::velderhop::test::privateNetworkMissing()) {                      \
            if (::velderhop::test::underCi())                                                                \
                GTEST_FAIL() << "needs a network namespace of its own for UDP 19132: " << *velderhopNoNetns; \
            GTEST_SKIP() << "needs a network namespace of its own for UDP 19132: " << *velderhopNoNetns;     \
        }                                                                                                    \
    } while (0)
