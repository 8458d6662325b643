#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "relay/session_caps.hpp"

namespace velderhop::relay {
namespace {

using Verdict = SessionCaps::Verdict;

// Each step admits (+) or releases (-) a session of an address; the caps are
// two an address and four in all.
TEST(SessionCapsTest, CountsPerAddressAndInTotal) {
    const struct {
        char op;
        std::uint32_t address;
        Verdict verdict;  // for '+'
        std::size_t held;
    } steps[] = {
        {'+', 1, Verdict::admitted, 1},    {'+', 1, Verdict::admitted, 2},
        {'+', 1, Verdict::addressFull, 2}, {'+', 2, Verdict::admitted, 3},
        {'-', 1, Verdict::admitted, 2},    {'+', 1, Verdict::admitted, 3},
        {'+', 3, Verdict::admitted, 4},    {'+', 4, Verdict::totalFull, 4},
        {'+', 2, Verdict::totalFull, 4},   {'-', 9, Verdict::admitted, 4},  // never admitted: no change
        {'-', 3, Verdict::admitted, 3},    {'+', 4, Verdict::admitted, 4},
    };
    SessionCaps caps(2, 4);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        if (s.op == '+') EXPECT_EQ(caps.admit(s.address), s.verdict) << "step " << i;
        else caps.release(s.address);
        EXPECT_EQ(caps.held(), s.held) << "step " << i;
    }
}

// Released down to nothing, an address starts from zero again.
TEST(SessionCapsTest, AnAddressReleasedToNothingStartsAgain) {
    SessionCaps caps(1, 8);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(caps.admit(7), Verdict::admitted);
        EXPECT_EQ(caps.admit(7), Verdict::addressFull);
        caps.release(7);
        caps.release(7);  // a second release of the same session changes nothing
        EXPECT_EQ(caps.held(), 0u);
    }
}

}  // namespace
}  // namespace velderhop::relay
