#pragma once
// Tests that bind UDP 19132 run in a network namespace of their own (only a
// loopback, up): they neither meet nor disturb a Velderhop, a Bedrock server
// or another test run on this machine. A test binary built with
// velderhop_test(... PRIVATE_NETWORK) enters one before its first test (see
// private_network_main.cpp); each test that binds 19132 starts with
// VELDERHOP_REQUIRE_PRIVATE_NETWORK(), which skips it, saying why, where no
// namespace could be made.

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velderhop::test {

// Set for the processes that run in a namespace made for a test run
// (scripts/in-netns, or a test binary's own): they make no other one, so
// a program under wine shares its wineserver's network.
inline constexpr const char* privateNetworkVariable = "VELDERHOP_TEST_NETNS";

// Moves this process into a network namespace of its own, loopback up, unless
// it runs in one made for tests already. Call before any thread starts.
// Returns the reason when it cannot; later calls return the first answer.
std::optional<std::string> enterPrivateNetwork();

// Why this process has no network of its own, or nothing when it has one.
std::optional<std::string> privateNetworkMissing();

}  // namespace velderhop::test

#define VELDERHOP_REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                                     \
        if (const auto velderhopNoNetns = ::velderhop::test::privateNetworkMissing())                        \
            GTEST_SKIP() << "needs a network namespace of its own for UDP 19132: " << *velderhopNoNetns;     \
    } while (0)
