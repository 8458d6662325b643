#pragma once

#include <cstddef>
#include <cstdint>

namespace velderhop::discovery::detail {

// Writes `value` into `out[0..n)` most significant byte first.
template <std::size_t N, class T>
void putBigEndian(std::uint8_t* out, T value) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * (N - 1 - i)));
}

// Reads `in[0..n)` as an unsigned number, most significant byte first.
template <std::size_t N>
std::uint64_t getBigEndian(const std::uint8_t* in) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < N; ++i) v = (v << 8) | in[i];
    return v;
}

}  // namespace velderhop::discovery::detail
