#pragma once

// RakNet discovery bytes as a Bedrock server writes them. Written out here
// rather than taken from the code under test, so a wrong constant there cannot
// agree with itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velderhop::test {

inline constexpr std::array<std::uint8_t, 16> rakNetMagic = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                                             0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

// ID 0x01 or 0x02 and the magic at bytes 9..24.
inline bool isUnconnectedPing(std::span<const std::uint8_t> d) {
    return d.size() >= 25 && (d[0] == 0x01 || d[0] == 0x02) &&
           std::equal(rakNetMagic.begin(), rakNetMagic.end(), d.begin() + 9);
}

// A pong: 0x1C, the ping's bytes 1..8 (zeros if the ping is shorter), `guid`,
// the magic, the description's length (low 16 bits) and the description.
inline std::vector<std::uint8_t> makePong(std::span<const std::uint8_t> ping, std::uint64_t guid,
                                          std::string_view description) {
    std::vector<std::uint8_t> pong(35, 0);
    pong[0] = 0x1C;
    for (std::size_t i = 1; i < 9 && i < ping.size(); ++i) pong[i] = ping[i];
    for (std::size_t i = 0; i < 8; ++i) pong[9 + i] = static_cast<std::uint8_t>(guid >> (56 - 8 * i));
    std::copy(rakNetMagic.begin(), rakNetMagic.end(), pong.begin() + 17);
    pong[33] = static_cast<std::uint8_t>(description.size() >> 8);
    pong[34] = static_cast<std::uint8_t>(description.size());
    pong.insert(pong.end(), description.begin(), description.end());
    return pong;
}

}  // namespace velderhop::test
