#pragma once
// UTF-8 <-> UTF-16, the one conversion between our text and the wide strings
// of the Windows API. Malformed input never fails: each byte that starts no
// valid UTF-8 character, and each lone surrogate of UTF-16, becomes U+FFFD.

#include <string>
#include <string_view>

namespace velderhop {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is a UTF-16 code unit");

inline std::wstring widen(std::string_view utf8) {
    const std::u16string wide = toUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string narrow(std::wstring_view wide) {
    return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif

}  // namespace velderhop
