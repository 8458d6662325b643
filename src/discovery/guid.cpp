#include <chrono>
#include <cstddef>
#include <cstdint>

#include "discovery/big_endian.hpp"
#include "discovery/offline_message.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#elif defined(__linux__)
#include <cerrno>
#include <sys/random.h>
#else
#include <cstdio>
#endif

namespace velderhop::discovery {
namespace {

// Fills `buf` from the system's secure random source; false if it fails.
bool secureRandom(std::uint8_t* buf, std::size_t len) noexcept {
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, buf, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#elif defined(__linux__)
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
#else
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f) return false;
    const bool ok = std::fread(buf, 1, len, f) == len;
    std::fclose(f);
    return ok;
#endif
}

}  // namespace

std::uint64_t randomGUID() {
    std::uint8_t bytes[8];
    if (secureRandom(bytes, sizeof bytes)) return detail::getBigEndian<8>(bytes);
    // A GUID only has to tell pings apart; the clock will do when randomness fails.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace velderhop::discovery
