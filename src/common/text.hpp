#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velderhop {

// Decodes one UTF-8 character at the start of `s`. Returns its length in bytes
// (1..4) and stores the code point, or returns 0 when the leading bytes are
// not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t decodeUtf8(std::string_view s, char32_t& codePoint) noexcept;

// True for characters with the Unicode White_Space property.
bool isUnicodeSpace(char32_t c) noexcept;

// Removes Unicode white space from both ends. Invalid UTF-8 is never white space.
std::string_view trimSpace(std::string_view s) noexcept;

// Empty or only white space.
inline bool isBlank(std::string_view s) noexcept { return trimSpace(s).empty(); }

// "host:port", or "[host]:port" when the host holds a colon.
std::string joinHostPort(std::string_view host, std::int64_t port);

}  // namespace velderhop
