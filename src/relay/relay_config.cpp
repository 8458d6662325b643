/*
 * Reads the two clocks and works out how many sessions the limit of open files allows.
 */
#include "relay/relay_config.hpp"

#include <algorithm>

#include "net/udp_sockets.hpp"

namespace velderhop::relay {

std::int64_t wallClockNanos() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t monotonicNanos() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With 96 reserved, a limit of 1024 leaves 928 and 192 leaves 96, but 100 gives a quarter, 25.
std::size_t sessionsForFileLimit(std::size_t openFiles) noexcept {
    return openFiles >= 2 * reservedDescriptors ? openFiles - reservedDescriptors : openFiles / 4;
}

std::size_t sessionCap(const RelayConfig& config) noexcept {
    // Without a known limit the configured maximum stands.
    const auto files = net::openFileLimit();
    return files ? std::min(config.maxSessions, sessionsForFileLimit(*files)) : config.maxSessions;
}

}  // namespace velderhop::relay
