/*
 * Converts between bytes and hex text, so that the tests can write their data and compare results
 * in readable form.
 */
#pragma once

#include <string>
#include <string_view>

#include "nethernet/bytes.hpp"

namespace velderhop::nethernet::test {

// Bytes from hex digits; blanks between them are allowed.
inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (const char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        // high keeps the first digit of a pair, or -1 between pairs. Skipped characters leave it
        // alone, so "a 8" still gives 0xa8. A single digit left at the end yields no byte.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(ByteView b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

}  // namespace velderhop::nethernet::test
