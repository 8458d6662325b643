#pragma once
// Tells whether a Windows test runs under wine, which leaves a few Windows
// behaviours out. Tests that depend on one skip there, saying which.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace velderhop::test {

inline bool underWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace velderhop::test

// GTEST_SKIP() under wine, with the missing behaviour as the reason.
#define VELDERHOP_SKIP_UNDER_WINE(missing)                                          \
    do {                                                                            \
        if (::velderhop::test::underWine()) GTEST_SKIP() << "not under wine: " << (missing); \
    } while (0)
