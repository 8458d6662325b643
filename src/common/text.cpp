/*
 * Decodes UTF-8 one character at a time and trims white space on top of that. A length of 0 stands
 * for both empty and malformed input, so a caller that loops must test for it before advancing;
 * trimming stops there. Joining a host and a port is separate.
 */
#include "common/text.hpp"

namespace velderhop {

std::size_t decodeUtf8(std::string_view s, char32_t& cp) noexcept {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest value that needs this length. It rejects overlong forms: C0 AF would decode to
    // 0x2F, below 0x80.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte, or a lead byte of 0xF8 and above.
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `cp` has been written even when this fails, so it means something only with a non-zero
    // length.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isUnicodeSpace(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the white-space character that ends `s`, or 0.
std::size_t trailingSpaceLength(std::string_view s) noexcept {
    // A character is at most 4 bytes: try each possible start.
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        // The decoded length must reach the end of `s` exactly. For U+3000 (E3 80 80) the tries at
        // 1 and 2 bytes start on a continuation byte and fail; the one at 3 fits.
        char32_t cp;
        if (decodeUtf8(s.substr(s.size() - len), cp) == len) return isUnicodeSpace(cp) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) noexcept {
    for (;;) {
        char32_t cp;
        const std::size_t n = decodeUtf8(s, cp);
        if (n == 0 || !isUnicodeSpace(cp)) break;
        s.remove_prefix(n);
    }
    while (const std::size_t n = trailingSpaceLength(s)) s.remove_suffix(n);
    return s;
}

std::string joinHostPort(std::string_view host, std::int64_t port) {
    std::string out;
    // The host "::1" with port 8080 gives "[::1]:8080"; the host is expected without brackets.
    const bool bracket = host.find(':') != std::string_view::npos;
    if (bracket) out += '[';
    out += host;
    if (bracket) out += ']';
    out += ':';
    out += std::to_string(port);
    return out;
}

}  // namespace velderhop
