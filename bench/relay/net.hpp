#pragma once
// Small pieces shared by the benchmark's remote and load generator: RakNet's
// discovery datagrams, loopback UDP sockets and a monotonic clock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

namespace velderhop::bench {

// RakNet's offline message ID: bytes 9..24 of a ping, 17..32 of a pong.
inline constexpr std::array<std::uint8_t, 16> raknetMagic = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                                            0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
inline constexpr std::size_t pingSize = 33;
inline constexpr std::size_t pongHeaderSize = 35;
// First byte of the relayed payloads: a RakNet frame set, never a ping.
inline constexpr std::uint8_t payloadTag = 0x84;

// An unconnected ping (0x01 or 0x02 with the magic at 9..24).
bool isPing(const std::uint8_t* data, std::size_t size) noexcept;
// An unconnected pong (0x1C with the magic at 17..32 and a description).
bool isPong(const std::uint8_t* data, std::size_t size) noexcept;
// A 33-byte unconnected ping.
std::array<std::uint8_t, pingSize> makePing(std::uint64_t time, std::uint64_t clientGuid) noexcept;
// A pong with an empty time field (bytes 1..8), filled in per reply.
std::vector<std::uint8_t> makePongTemplate(std::uint64_t serverGuid, std::string_view description);

// Monotonic nanoseconds.
std::int64_t nowNs() noexcept;

sockaddr_in loopback(std::uint16_t port) noexcept;
// The address of simulated console `index` (from 0), port 0: 127.0.1.1,
// 127.0.1.2 ... 127.0.1.250, 127.0.2.1 ... Linux routes all of 127/8 to lo,
// so each console has an address of its own, as in a household, and the
// program's limits per source address see one console each.
sockaddr_in consoleAddress(int index) noexcept;
inline constexpr int consolesPerOctet = 250;
inline constexpr int consoleAddresses = consolesPerOctet * 254;
std::uint16_t localPort(int fd);

// A UDP socket bound to `local`, non-blocking, with the buffers asked for.
// Throws std::runtime_error with the reason.
int openUdp(const sockaddr_in& local, int bufferBytes);
// A UDP socket bound to `local`, connected to `target`, non-blocking.
int openClient(const sockaddr_in& local, const sockaddr_in& target, int bufferBytes);

// Raises the soft limit of open files to at least `wanted` (up to the hard
// limit); returns the soft limit in effect afterwards.
std::uint64_t raiseOpenFileLimit(std::uint64_t wanted);

std::string errnoText(int code);

}  // namespace velderhop::bench
