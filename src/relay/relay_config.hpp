#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/ip/udp.hpp>

namespace velderhop::relay {

// Wall-clock nanoseconds since the Unix epoch.
std::int64_t wallClockNanos() noexcept;

// The relay's fixed values. The program uses the defaults; tests pass their
// own clock, address and periods so time-based behaviour runs in milliseconds.
struct RelayConfig {
    boost::asio::ip::udp::endpoint lanEndpoint{boost::asio::ip::address_v4::any(), 19132};
    std::chrono::nanoseconds readDeadline = std::chrono::seconds(1);
    std::int64_t idleLimitNanos = 300'000'000'000;
    std::chrono::nanoseconds reaperPeriod = std::chrono::seconds(30);
    std::chrono::nanoseconds refreshPeriod = std::chrono::seconds(60);
    // The start's probe and the periodic re-probe: apart, so that a test can
    // let one fail fast without racing the other.
    std::chrono::nanoseconds probeTimeout = std::chrono::milliseconds(2500);
    std::chrono::nanoseconds refreshProbeTimeout = std::chrono::milliseconds(2500);
    int socketBufferBytes = 4 * 1024 * 1024;
    std::function<std::int64_t()> now = wallClockNanos;
};

}  // namespace velderhop::relay
