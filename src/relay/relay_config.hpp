#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/asio/ip/udp.hpp>

namespace velderhop::relay {

// Wall-clock nanoseconds since the Unix epoch.
std::int64_t wallClockNanos() noexcept;
// Nanoseconds of a clock that never steps (since an arbitrary start).
std::int64_t monotonicNanos() noexcept;

// A console uses one session, two while it rejoins; more from one address is
// a flood of source ports.
inline constexpr std::size_t maxSessionsPerAddress = 8;
// A household's consoles, with room to spare; each session holds a socket
// and its buffers.
inline constexpr std::size_t maxSessions = 256;
// Descriptors kept for everything but the sessions: the page's connections
// (the control server caps them at 64), its listening socket, the LAN port,
// the standard streams, the event loop's own and what the libraries open.
inline constexpr std::size_t reservedDescriptors = 96;
// The descriptor table the proxy grows at once (net::reserveDescriptorTable):
// every session, NetherNet connection (two sockets) and the reserve, the
// page's connections among them, fit (256 + 2 x 32 + 96 = 416), with room.
inline constexpr std::size_t descriptorTableSize = 1024;
// The session cap that a limit of `openFiles` descriptors leaves after the
// reserve (a quarter of a limit too small for the reserve).
std::size_t sessionsForFileLimit(std::size_t openFiles) noexcept;

// A console's game answers the remote within seconds; a session the remote
// never answered is a lost or spoofed datagram and need not wait 300 s.
inline constexpr std::int64_t unansweredIdleLimitNanos = 20'000'000'000;
// Consoles ping about once a second while the games list is open.
inline constexpr std::int64_t pongsPerSecondPerAddress = 20;
// A household's consoles many times over; the most the LAN port reflects.
inline constexpr std::int64_t pongsPerSecond = 2000;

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
    std::int64_t unansweredIdleLimitNanos = relay::unansweredIdleLimitNanos;
    std::size_t maxSessionsPerAddress = relay::maxSessionsPerAddress;
    // Each run lowers it to what the limit of open files leaves after the
    // reserve (sessionCap).
    std::size_t maxSessions = relay::maxSessions;
    std::int64_t pongsPerSecondPerAddress = relay::pongsPerSecondPerAddress;
    std::int64_t pongsPerSecond = relay::pongsPerSecond;
    // The times that go on the wire and into the page's "ago" figures.
    // NetherNet's LAN discovery port; each connection's LAN-facing socket
    // binds the same address with a port of its own.
    boost::asio::ip::udp::endpoint netherNetEndpoint{boost::asio::ip::address_v4::any(), 7551};
    // A console sends its candidates right after its offer: the offer goes
    // on once they pause for candidateQuiet, and at the latest after
    // candidateWaitLimit.
    std::chrono::nanoseconds candidateQuiet = std::chrono::milliseconds(300);
    std::chrono::nanoseconds candidateWaitLimit = std::chrono::seconds(2);
    // The remote's answer to one offer.
    std::chrono::nanoseconds offerTimeout = std::chrono::seconds(5);
    std::function<std::int64_t()> now = wallClockNanos;
    // What idleness and the pong rates are measured with: a step of the
    // system clock (NTP on a board without a real-time clock) must neither
    // end live sessions nor keep dead ones.
    std::function<std::int64_t()> idleNow = monotonicNanos;
};

// The total of sessions a run may hold: the config's, lowered to what the
// limit of open files in effect now leaves (a limit set while the program
// runs counts from its next start).
std::size_t sessionCap(const RelayConfig& config) noexcept;

}  // namespace velderhop::relay
