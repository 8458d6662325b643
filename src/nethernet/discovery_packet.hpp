#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "nethernet/bytes.hpp"
#include "nethernet/crypto.hpp"

// NetherNet's LAN discovery on UDP 7551. On the wire: the HMAC-SHA256 of the
// plain text, then the plain text under AES-256-ECB, both keyed with
// discoveryKey. Plain text, little-endian: uint16 length, uint16 packet id,
// uint64 sender id, 8 zero bytes, payload.
namespace velderhop::nethernet {

inline constexpr std::uint16_t discoveryPort = 7551;

// The largest UDP payload over IPv4: nothing longer is decoded or sent.
inline constexpr std::size_t maxDiscoveryDatagram = 65507;

inline constexpr std::size_t discoveryHeaderSize = 20;

// A console's query for LAN games. No payload.
struct DiscoveryRequest {
    friend bool operator==(const DiscoveryRequest&, const DiscoveryRequest&) = default;
};

// A host's answer: its server data (see server_data.hpp), hex-encoded on the wire.
struct DiscoveryResponse {
    Bytes serverData;
    friend bool operator==(const DiscoveryResponse&, const DiscoveryResponse&) = default;
};

// A signal (see signal.hpp) for one peer.
struct DiscoveryMessage {
    std::uint64_t recipientId = 0;
    std::string text;
    friend bool operator==(const DiscoveryMessage&, const DiscoveryMessage&) = default;
};

struct DiscoveryPacket {
    std::uint64_t senderId = 0;
    std::variant<DiscoveryRequest, DiscoveryResponse, DiscoveryMessage> body;
    friend bool operator==(const DiscoveryPacket&, const DiscoveryPacket&) = default;
};

// The key of both the HMAC and the cipher: SHA-256 of 0xdeadbeef as 8
// little-endian bytes.
inline constexpr Aes256Key discoveryKey = {0xee, 0xd4, 0xc3, 0x78, 0x61, 0x93, 0x6c, 0x6e, 0xbb, 0x91, 0xab,
                                           0x9d, 0x19, 0x5c, 0x1b, 0x48, 0x9d, 0xe4, 0x63, 0x62, 0xd3, 0xbb,
                                           0x8e, 0x30, 0xd8, 0xaa, 0xb0, 0x8b, 0xf2, 0x17, 0xe6, 0xf3};

// Whole datagrams.
Result<Bytes> encodeDiscoveryPacket(const DiscoveryPacket& packet);
Result<DiscoveryPacket> decodeDiscoveryPacket(ByteView datagram);

// The two layers apart, for tests and fuzzing.
Result<Bytes> formatDiscoveryPlainText(const DiscoveryPacket& packet);
Result<DiscoveryPacket> parseDiscoveryPlainText(ByteView plainText);
Result<Bytes> sealDiscoveryPlainText(ByteView plainText);
Result<Bytes> openDiscoveryDatagram(ByteView datagram);

}  // namespace velderhop::nethernet
