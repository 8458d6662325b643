/*
 * Turns discovery packets into datagrams and back, in two layers. Going out, the packet is
 * formatted as plain text with its length patched in last, then sealed: an HMAC of the plain text
 * goes in front of the cipher text. Coming in, the datagram is opened, which decrypts it and
 * compares the HMAC, and only then are the fields parsed. The functions share no mutable state,
 * and the first step that fails ends the work with its error.
 */
#include "nethernet/discovery_packet.hpp"

#include <algorithm>

namespace velderhop::nethernet {

namespace {

enum PacketId : std::uint16_t { requestId = 0, responseId = 1, messageId = 2 };

constexpr std::size_t hmacSize = 32;

// The largest plain text whose datagram still fits maxDiscoveryDatagram.
constexpr std::size_t maxPlainText = (maxDiscoveryDatagram - hmacSize) / aesBlockSize * aesBlockSize - 1;
// 65507 - 32 leaves 65475 bytes, or 65472 in whole blocks; padding needs at least one of them, so
// the limit is 65471. It must also fit the 16-bit length field.
static_assert(maxPlainText <= 0xFFFF);

// Accepts both cases; -1 marks a character that is not a hex digit.
int hexDigit(std::uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<Bytes> fromHex(ByteView hex) {
    if (hex.size() % 2 != 0) return Error("discovery response: odd number of hex digits");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return Error("discovery response: server data is not hex");
        // The first digit is the high half: '3' and 'f' give 0x3F.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

void toHex(ByteWriter& w, ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t b : data) {
        w.little<std::uint8_t>(static_cast<std::uint8_t>(digits[b >> 4]));
        w.little<std::uint8_t>(static_cast<std::uint8_t>(digits[b & 0x0F]));
    }
}

// Trailing bytes after a payload are ignored: room for fields the game may add.
Result<DiscoveryPacket> parsePayload(std::uint16_t id, std::uint64_t sender, ByteReader& r) {
    switch (id) {
    case requestId:
        return DiscoveryPacket{sender, DiscoveryRequest{}};
    case responseId: {
        // Counts hex characters, not decoded bytes. take() checks it against what is left, so a
        // huge count allocates nothing.
        const auto count = r.little<std::uint32_t>();
        if (!count) return Error("discovery response: truncated");
        const auto hex = r.take(*count);
        if (!hex) return Error("discovery response: hex count beyond the packet");
        auto data = fromHex(*hex);
        if (!data) return data.error();
        return DiscoveryPacket{sender, DiscoveryResponse{std::move(data.value())}};
    }
    case messageId: {
        const auto recipient = r.little<std::uint64_t>();
        const auto count = r.little<std::uint32_t>();
        // Checked together: after a failed recipient read the position has not moved, so count
        // alone may hold the wrong bytes.
        if (!recipient || !count) return Error("discovery message: truncated");
        const auto text = r.take(*count);
        if (!text) return Error("discovery message: byte count beyond the packet");
        return DiscoveryPacket{sender, DiscoveryMessage{*recipient, std::string(textOf(*text))}};
    }
    default:
        return Error("unknown discovery packet id " + std::to_string(id));
    }
}

}  // namespace

Result<Bytes> formatDiscoveryPlainText(const DiscoveryPacket& packet) {
    ByteWriter w;
    w.little<std::uint16_t>(0);  // the length, set below
    // Visitor that writes the header and the payload for whichever body the packet holds. It
    // returns false when the body is too large to try.
    struct Payload {
        ByteWriter& w;
        std::uint64_t sender;
        void head(std::uint16_t id) {
            w.little<std::uint16_t>(id);
            w.little<std::uint64_t>(sender);
            w.little<std::uint64_t>(0);
        }
        bool operator()(const DiscoveryRequest&) {
            head(requestId);
            return true;
        }
        bool operator()(const DiscoveryResponse& r) {
            // Checked before doubling, so the hex count fits 32 bits. The exact limit is applied
            // after the visit: with 20 header and 4 count bytes, at most 32723 bytes of server
            // data fit.
            if (r.serverData.size() > maxPlainText) return false;
            head(responseId);
            w.little<std::uint32_t>(static_cast<std::uint32_t>(r.serverData.size() * 2));
            toHex(w, r.serverData);
            return true;
        }
        bool operator()(const DiscoveryMessage& m) {
            if (m.text.size() > maxPlainText) return false;
            head(messageId);
            w.little<std::uint64_t>(m.recipientId);
            w.little<std::uint32_t>(static_cast<std::uint32_t>(m.text.size()));
            w.append(bytesOf(m.text));
            return true;
        }
    };
    // The visit must come first, as it fills the buffer whose size is then tested.
    if (!std::visit(Payload{w, packet.senderId}, packet.body) || w.bytes().size() > maxPlainText)
        return Error("discovery packet too large for a datagram");
    // The current game counts the length field itself.
    Bytes& out = w.bytes();
    // Low byte first, as little() would write it: a request is 20 bytes, so 14 00.
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    // out is a reference, so without the move the buffer would be copied.
    return std::move(out);
}

Result<DiscoveryPacket> parseDiscoveryPlainText(ByteView plainText) {
    ByteReader r(plainText);
    const auto length = r.little<std::uint16_t>();
    const auto id = r.little<std::uint16_t>();
    const auto sender = r.little<std::uint64_t>();
    // take(8) skips the eight bytes after the sender without looking at their values.
    if (!length || !id || !sender || !r.take(8)) return Error("discovery packet: truncated header");
    // Both meanings of the length are in use: with and without its own 2 bytes.
    if (*length != plainText.size() && *length + std::size_t{2} != plainText.size())
        return Error("discovery packet: length field " + std::to_string(*length) + " does not match " +
                     std::to_string(plainText.size()) + " bytes");
    return parsePayload(*id, *sender, r);
}

Result<Bytes> sealDiscoveryPlainText(ByteView plainText) {
    // Callers may pass plain text that did not come from formatDiscoveryPlainText, so the limit is
    // tested here too.
    if (plainText.size() > maxPlainText) return Error("discovery packet too large for a datagram");
    const auto mac = hmacSha256(discoveryKey, plainText);
    if (!mac) return mac.error();
    auto cipher = aes256EcbEncrypt(discoveryKey, plainText);
    if (!cipher) return cipher;
    Bytes out(mac.value().begin(), mac.value().end());
    out.insert(out.end(), cipher.value().begin(), cipher.value().end());
    return out;
}

Result<Bytes> openDiscoveryDatagram(ByteView datagram) {
    if (datagram.size() > maxDiscoveryDatagram) return Error("discovery datagram too large");
    // Even an empty plain text is padded to one block, so 32 + 16 = 48 bytes is the least there
    // can be.
    if (datagram.size() < hmacSize + aesBlockSize) return Error("discovery datagram too short");
    // Decryption has to come before the checksum, which covers the plain text. A wrong key or
    // damaged block may therefore show up as a padding error first.
    auto plain = aes256EcbDecrypt(discoveryKey, datagram.subspan(hmacSize));
    if (!plain) return Error::wrap("discovery datagram", plain.error());
    const auto mac = hmacSha256(discoveryKey, plain.value());
    if (!mac) return mac.error();
    // The size check above guarantees that the datagram has these 32 bytes.
    if (!std::equal(mac.value().begin(), mac.value().end(), datagram.begin()))
        return Error("discovery datagram: checksum mismatch");
    return plain;
}

Result<Bytes> encodeDiscoveryPacket(const DiscoveryPacket& packet) {
    const auto plain = formatDiscoveryPlainText(packet);
    if (!plain) return plain;
    return sealDiscoveryPlainText(plain.value());
}

Result<DiscoveryPacket> decodeDiscoveryPacket(ByteView datagram) {
    const auto plain = openDiscoveryDatagram(datagram);
    if (!plain) return plain.error();
    return parseDiscoveryPlainText(plain.value());
}

}  // namespace velderhop::nethernet
