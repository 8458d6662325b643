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
    // NetherNet's LAN discovery port; each connection's LAN-facing socket
    // binds the same address with a port of its own.
    boost::asio::ip::udp::endpoint netherNetEndpoint{boost::asio::ip::address_v4::any(), 7551};
    // A connection that the remote never answered ends sooner than one that
    // carries a game: its console has given up long before.
    std::int64_t unansweredIdleLimitNanos = 20'000'000'000;
    // A console sends its candidates right after its offer: the offer goes
    // on once they pause for candidateQuiet, and at the latest after
    // candidateWaitLimit.
    std::chrono::nanoseconds candidateQuiet = std::chrono::milliseconds(300);
    std::chrono::nanoseconds candidateWaitLimit = std::chrono::seconds(2);
    // The remote's answer to one offer.
    std::chrono::nanoseconds offerTimeout = std::chrono::seconds(5);
    std::function<std::int64_t()> now = wallClockNanos;
};

}  // namespace velderhop::relay
