#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"

namespace velderhop::discovery {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// RakNet's offline message ID: bytes 9..24 of a ping, 17..32 of a pong.
inline constexpr std::array<std::uint8_t, 16> offlineMessageID = {
    0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
    0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

inline constexpr std::uint16_t lanPort = 19132;

// Eight bytes from the system's secure random source, big-endian; the wall
// clock in nanoseconds if that source fails.
std::uint64_t randomGUID();

// A 33-byte unconnected ping with the current time and a fresh GUID.
Bytes buildPing();

// True when the datagram is a console's discovery ping (length, ID byte, magic).
bool isDiscoveryPing(ByteView datagram) noexcept;

// Checks a remote's pong and parses its description.
Result<RemoteInfoPtr> parsePong(ByteView datagram, std::string_view host, std::int64_t port);

// The pong that answers a console's ping on the LAN: the remote's description
// with the LAN name, subtitle and ports rewritten.
Result<Bytes> buildPong(ByteView ping, const RemoteInfo& info, std::string_view motd,
                        std::string_view subMotd);

// Cleans a LAN name or subtitle override for use as one description field.
std::string sanitizeMOTD(std::string_view text);

}  // namespace velderhop::discovery
