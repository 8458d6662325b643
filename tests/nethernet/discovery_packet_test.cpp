/*
 * Checks the LAN discovery datagram in both directions: a 32-byte checksum followed by the
 * encrypted plain text, which holds a 20-byte header and a request, response or message. Fixed
 * datagrams pin the exact bytes. The helpers further down build plain texts with chosen length, id
 * and counts, which are either sealed and decoded, to pass the checksum, or parsed directly. The
 * last test finds the largest message that still fits a datagram.
 */
#include <gtest/gtest.h>

#include "nethernet/discovery_packet.hpp"
#include "nethernet/hex.hpp"

namespace velderhop::nethernet {
namespace {

using test::fromHex;
using test::toHex;

// Datagrams made with Python's hmac and `cryptography` from the plain texts
// described beside them (length inclusive unless said otherwise).
const Bytes request = fromHex(  // request from 0x0102030405060708: plain 14 00 00 00 08 07 .. 01, 8 zeros
    "a87c6e38b3ff0ef3514ada5d0d433d56709091080306399a2bd75d4c1fbd0656"
    "2546e9f4ff4485881fd5cb97a655a701ff0f8709e13bf6858e2051c321db615e");
// 0x12 is 18, the 20 bytes of plain text less the two of the length field itself.
const Bytes requestExclusive = fromHex(  // the same with the length 12 00 (not counting itself)
    "9953e29e857ce34da787d4b24afd97a4423808c52d4e66157eaf0cf2d2d8d22c"
    "1b70dc75fe0a44f0f777baf1285b5c55ff0f8709e13bf6858e2051c321db615e");
// The 14 data bytes travel as 28 hex digits: 20 header, 4 count and 28 digits make 52 bytes,
// padded to 64, and with the checksum 96.
const Bytes response = fromHex(  // response from 42: hex count 28, "0603416263034c766c0204000000"
    "bb2d6e643fb64ae1a2d143b2b1e41a558257318be847d21558bbd6b123b8a7c0"
    "d4fdd5d5139b63744b68b85caf335e80ee81e59db39cfad159f059f65d136ba0"
    "98687a2ab4d1413c61800396c6af5e76c48cf2c055bf6b49b80c2470088d784e");
// 20 header, 8 recipient, 4 count and 18 text bytes make 50, again padded to 64.
const Bytes message = fromHex(  // message from 2^64-1 to 9: "CONNECTERROR 77 35"
    "c54139d667a70b68c7a5c93fc8092c939416947f96d8fc2238783ae1ed55cdd8"
    "9e049b3528cec0d598ebdb4b340d4bed7bae79835deb1fa0e9e606a8e011de33"
    "0f75d355599f6c2c6db8c1c59cb609ea56d3a594a24b1e4f10b89dccf56c35ef");

// What the datagrams above decode to. The tests compare in both directions, so a packet and its
// datagram must be changed together.
const DiscoveryPacket requestPacket{0x0102030405060708, DiscoveryRequest{}};
const DiscoveryPacket responsePacket{42, DiscoveryResponse{fromHex("0603416263034c766c0204000000")}};
const DiscoveryPacket messagePacket{0xFFFFFFFFFFFFFFFF, DiscoveryMessage{9, "CONNECTERROR 77 35"}};

TEST(DiscoveryPacket, KeyIsTheHashOfDeadbeef) {
    // The hashed input is 0xdeadbeef as a 64-bit little-endian number, hence the four zero bytes
    // at its end.
    const auto k = sha256(fromHex("efbeadde00000000"));
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k.value(), discoveryKey);
    EXPECT_EQ(toHex(discoveryKey), "eed4c37861936c6ebb91ab9d195c1b489de46362d3bb8e30d8aab08bf217e6f3");
}

TEST(DiscoveryPacket, EncodesAndDecodesKnownDatagrams) {
    struct Case {
        const char* name;
        DiscoveryPacket packet;
        Bytes datagram;
    } cases[] = {
        {"empty request: 64 bytes", requestPacket, request},
        {"response", responsePacket, response},
        {"message", messagePacket, message},
    };
    for (const auto& c : cases) {
        const auto enc = encodeDiscoveryPacket(c.packet);
        ASSERT_TRUE(enc.ok()) << c.name << ": " << enc.error().message();
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(toHex(enc.value()), toHex(c.datagram)) << c.name;
        // Decodes the fixed datagram and not enc, so an encoder and decoder that share a mistake
        // do not pass.
        const auto dec = decodeDiscoveryPacket(c.datagram);
        ASSERT_TRUE(dec.ok()) << c.name << ": " << dec.error().message();
        EXPECT_EQ(dec.value(), c.packet) << c.name;
    }
}

TEST(DiscoveryPacket, AcceptsTheLengthWithoutItsOwnBytes) {
    const auto dec = decodeDiscoveryPacket(requestExclusive);
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(dec.value(), requestPacket);
}

TEST(DiscoveryPacket, RefusesDamagedDatagrams) {
    // Takes its own copy and changes a single bit, leaving the shared datagram intact for the
    // other rows.
    auto flipped = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    auto first = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // The added zeros do not belong to the sealed request, yet the expected message names the
    // size, so the size has to be checked first.
    Bytes huge = request;
    huge.resize(maxDiscoveryDatagram + 1);
    // 32 bytes are the checksum alone and 56 leave 24 of cipher text. Changing byte 32 garbles
    // only the first cipher block, as ECB blocks are independent. The padding in the second block
    // still reads correctly, so the checksum is what refuses the datagram.
    struct Case {
        const char* name;
        Bytes datagram;
        std::string want;
    } cases[] = {
        {"empty", {}, "discovery datagram too short"},
        {"checksum only", first(request, 32), "discovery datagram too short"},
        {"a block and a half", first(request, 56), "discovery datagram: cipher text is not whole AES blocks"},
        {"checksum changed", flipped(request, 0), "discovery datagram: checksum mismatch"},
        {"first cipher block changed", flipped(request, 32), "discovery datagram: checksum mismatch"},
        {"over a datagram", huge, "discovery datagram too large"},
    };
    for (const auto& c : cases) {
        const auto r = decodeDiscoveryPacket(c.datagram);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

// Plain texts with correct checksums whose contents lie.
Bytes plain(std::uint16_t length, std::uint16_t id, Bytes payload) {
    // The header is 2 bytes of length, 2 of id, 8 of sender and 8 zeros, 20 in all. The length is
    // written as given, so it can disagree with the real size.
    ByteWriter w;
    w.little<std::uint16_t>(length);
    w.little<std::uint16_t>(id);
    // Every plain text built here comes from sender 7, which the expected packets below repeat.
    w.little<std::uint64_t>(7);
    w.little<std::uint64_t>(0);
    w.append(payload);
    return std::move(w.bytes());
}

// Writes a true length that counts its own two bytes. The payload may hold at most 65515 bytes, or
// the cast would cut the sum.
Bytes inclusive(std::uint16_t id, Bytes payload) {
    return plain(static_cast<std::uint16_t>(20 + payload.size()), id, payload);
}

// The argument's type sets the width written, so v must stay a 32-bit type.
Bytes le32(std::uint32_t v) {
    ByteWriter w;
    w.little(v);
    return std::move(w.bytes());
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The count is independent of the text, so it can claim more or fewer digits than follow. The
// digits go in as characters: "0a0b" is four payload bytes.
Bytes responseWith(std::uint32_t count, std::string_view hex) { return inclusive(1, cat(le32(count), Bytes(hex.begin(), hex.end()))); }

// The recipient is 5 throughout. As in responseWith, the count need not match the text.
Bytes messageWith(std::uint32_t count, std::string_view text) {
    ByteWriter w;
    w.little<std::uint64_t>(5);
    w.little(count);
    w.append(bytesOf(text));
    return inclusive(2, std::move(w.bytes()));
}

TEST(DiscoveryPacket, RefusesLyingContents) {
    // A bare header is 20 bytes long, so 20 and 18 are the lengths accepted and 17, 19 and 21 are
    // their refused neighbours. Id 0x100 would pass for a request if only its low byte were read.
    // The counts of 2^32-1 would wrap if an offset were added to them in 32 bits. Ten zero bytes
    // hold the recipient and only half of the count.
    struct Case {
        const char* name;
        Bytes plainText;
        std::string want;
    } cases[] = {
        {"19 bytes", Bytes(19, 0), "discovery packet: truncated header"},
        {"length 0", plain(0, 0, {}), "discovery packet: length field 0 does not match 20 bytes"},
        {"length one short of exclusive", plain(17, 0, {}), "discovery packet: length field 17 does not match 20 bytes"},
        {"length 19", plain(19, 0, {}), "discovery packet: length field 19 does not match 20 bytes"},
        {"length 21", plain(21, 0, {}), "discovery packet: length field 21 does not match 20 bytes"},
        {"length 65535", plain(65535, 0, {}), "discovery packet: length field 65535 does not match 20 bytes"},
        {"packet id 3", inclusive(3, {}), "unknown discovery packet id 3"},
        {"packet id 0x100", inclusive(0x100, {}), "unknown discovery packet id 256"},
        {"response without count", inclusive(1, {1, 0}), "discovery response: truncated"},
        {"hex count beyond", responseWith(6, "0a0b"), "discovery response: hex count beyond the packet"},
        {"hex count 2^32-1", responseWith(0xFFFFFFFF, "0a0b"), "discovery response: hex count beyond the packet"},
        {"odd hex count", responseWith(3, "0a0"), "discovery response: odd number of hex digits"},
        {"not hex", responseWith(4, "0g0b"), "discovery response: server data is not hex"},
        {"blank in hex", responseWith(4, "0a 0"), "discovery response: server data is not hex"},
        {"message without recipient", inclusive(2, {1, 2, 3}), "discovery message: truncated"},
        {"message without count", inclusive(2, Bytes(10, 0)), "discovery message: truncated"},
        {"text count beyond", messageWith(5, "abcd"), "discovery message: byte count beyond the packet"},
        {"text count 2^32-1", messageWith(0xFFFFFFFF, "abcd"), "discovery message: byte count beyond the packet"},
    };
    for (const auto& c : cases) {
        // Sealing adds a correct checksum and encrypts, so decoding gets past those checks and has
        // to judge the contents.
        const auto sealed = sealDiscoveryPlainText(c.plainText);
        ASSERT_TRUE(sealed.ok()) << c.name;
        const auto r = decodeDiscoveryPacket(sealed.value());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
}

TEST(DiscoveryPacket, ReadsWhatTheCountsSayAndIgnoresTheRest) {
    // The count decides how much is read: 2 over "0aff" yields the single byte 0x0a, and 2 over
    // "abcd" yields "ab". The text with a NUL is given with its length of 5, because a plain
    // literal would end at the NUL.
    struct Case {
        const char* name;
        Bytes plainText;
        DiscoveryPacket want;
    } cases[] = {
        {"request with bytes after", inclusive(0, {1, 2, 3}), {7, DiscoveryRequest{}}},
        {"uppercase hex", responseWith(4, "0A0b"), {7, DiscoveryResponse{{0x0a, 0x0b}}}},
        {"empty server data", responseWith(0, ""), {7, DiscoveryResponse{}}},
        {"hex then more", responseWith(2, "0aff"), {7, DiscoveryResponse{{0x0a}}}},
        {"text shorter than the rest", messageWith(2, "abcd"), {7, DiscoveryMessage{5, "ab"}}},
        {"empty text", messageWith(0, ""), {7, DiscoveryMessage{5, ""}}},
        {"text with CR LF and NUL", messageWith(5, std::string_view("a\r\n\0b", 5)),
         {7, DiscoveryMessage{5, std::string("a\r\n\0b", 5)}}},
    };
    for (const auto& c : cases) {
        // Parses the plain text directly, without sealing, since no checksum is under test here.
        const auto r = parseDiscoveryPlainText(c.plainText);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.value(), c.want) << c.name;
    }
}

TEST(DiscoveryPacket, MessagesUpToADatagramRoundTripAndLargerAreRefused) {
    // 20 header + 12 message fields + text, padded to blocks, after 32 checksum bytes.
    const std::size_t largest = (maxDiscoveryDatagram - 32) / 16 * 16 - 1 - 32;
    // The 1 taken off is the pad byte that must follow the text. With a limit of 100 bytes, 68
    // would remain after the checksum, 64 in whole blocks, 63 for the plain text and 31 for the
    // message text.
    const DiscoveryPacket fits{1, DiscoveryMessage{2, std::string(largest, 'x')}};
    const auto enc = encodeDiscoveryPacket(fits);
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    EXPECT_LE(enc.value().size(), maxDiscoveryDatagram);
    const auto dec = decodeDiscoveryPacket(enc.value());
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(dec.value(), fits);

    // One more character fills the last block exactly, so the padding needs a whole further block,
    // which no longer fits.
    const DiscoveryPacket tooLarge{1, DiscoveryMessage{2, std::string(largest + 1, 'x')}};
    const auto refused = encodeDiscoveryPacket(tooLarge);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "discovery packet too large for a datagram");

    // 40000 bytes become 80000 hex digits, more than the 16-bit length field could state.
    const DiscoveryPacket bigResponse{1, DiscoveryResponse{Bytes(40000, 1)}};
    EXPECT_FALSE(encodeDiscoveryPacket(bigResponse).ok());
}

}  // namespace
}  // namespace velderhop::nethernet
