/*
 * Checks the hash, HMAC and AES-256-ECB helpers against fixed vectors, then AES against itself for
 * lengths around the block size, and last its refusal of malformed cipher text. Results carry
 * either a value or an error, so the tests assert ok() before they read value().
 */
#include <gtest/gtest.h>

#include <numeric>

#include "nethernet/crypto.hpp"
#include "nethernet/hex.hpp"

// Vectors from FIPS 180-2 (SHA-256), RFC 4231 (HMAC) and FIPS 197 (AES-256),
// and from Python's `cryptography` for the padded forms.
namespace velderhop::nethernet {
namespace {

using test::fromHex;
using test::toHex;

// The hex must give at most 32 bytes, since std::copy does not check the room in k. Fewer would
// leave the rest of the key zero.
Aes256Key keyOf(std::string_view hex) {
    Aes256Key k{};
    const auto b = fromHex(hex);
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

const Aes256Key fipsKey = keyOf("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// The same 32 bytes that the discovery packet test expects in discoveryKey.
const Aes256Key lanKey = keyOf("eed4c37861936c6ebb91ab9d195c1b489de46362d3bb8e30d8aab08bf217e6f3");

TEST(Crypto, HashesMatchKnownVectors) {
    const auto abc = sha256(bytesOf("abc"));
    ASSERT_TRUE(abc.ok()) << abc.error().message();
    EXPECT_EQ(toHex(abc.value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const auto empty = sha256({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(toHex(empty.value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto mac = hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"));
    ASSERT_TRUE(mac.ok()) << mac.error().message();
    EXPECT_EQ(toHex(mac.value()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // A key longer than SHA-256's block is hashed first (RFC 4231 case 6).
    const auto longKey = hmacSha256(Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"));
    ASSERT_TRUE(longKey.ok());
    EXPECT_EQ(toHex(longKey.value()), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, AesEcbMatchesKnownVectors) {
    // Padding is added even when the text already fills its blocks: 16 bytes become 32 and an
    // empty text becomes 16. The 17-byte text gets 15 pad bytes. Where cipher is written as two
    // literals, each is one block.
    struct Case {
        const char* name;
        Aes256Key key;
        Bytes plain;
        std::string cipher;
    } cases[] = {
        {"FIPS 197 block and a whole pad block", fipsKey, fromHex("00112233445566778899aabbccddeeff"),
         "8ea2b7ca516745bfeafc49904b496089" "9f3b7504926f8bd36e3118e903a4cd4a"},
        {"empty: one pad block", lanKey, {}, "16b068801060a3aa8ddf5c00d45f5592"},
        {"17 bytes: two blocks", lanKey, Bytes(17, 'A'),
         "6466ad27f3d8213773bac73b7c6ab998" "99aeea56d6e4d7fe9c99126028d123f8"},
    };
    for (const auto& c : cases) {
        const auto enc = aes256EcbEncrypt(c.key, c.plain);
        ASSERT_TRUE(enc.ok()) << c.name << ": " << enc.error().message();
        EXPECT_EQ(toHex(enc.value()), c.cipher) << c.name;
        // Decrypts the fixed vector and not enc, so an error made alike in both directions cannot
        // cancel out.
        const auto dec = aes256EcbDecrypt(c.key, fromHex(c.cipher));
        ASSERT_TRUE(dec.ok()) << c.name << ": " << dec.error().message();
        EXPECT_EQ(dec.value(), c.plain) << c.name;
    }
}

TEST(Crypto, AesEcbRoundTripsEverySizeAroundTheBlocks) {
    for (std::size_t n = 0; n <= 48; ++n) {
        Bytes plain(n);
        std::iota(plain.begin(), plain.end(), static_cast<std::uint8_t>(n));
        const auto enc = aes256EcbEncrypt(lanKey, plain);
        ASSERT_TRUE(enc.ok()) << n;
        // 15 bytes give 16, but 16 give 32, because at least one pad byte must follow the text.
        EXPECT_EQ(enc.value().size(), (n / 16 + 1) * 16) << n;
        const auto dec = aes256EcbDecrypt(lanKey, enc.value());
        ASSERT_TRUE(dec.ok()) << n << ": " << dec.error().message();
        EXPECT_EQ(dec.value(), plain) << n;
    }
}

TEST(Crypto, AesEcbDecryptRefusesBadCipherText) {
    // Raw blocks whose last byte decrypts to a chosen padding.
    auto blockEndingWith = [](Bytes tail) {
        // The tail may hold at most 16 bytes, or the size would wrap. The raw block call adds no
        // padding of its own, so decryption finds exactly this tail at the end.
        Bytes block(16 - tail.size(), 0x11);
        block.insert(block.end(), tail.begin(), tail.end());
        return detail::aes256EcbBlocks(lanKey, block, true).value();
    };
    const std::string notBlocks = "cipher text is not whole AES blocks";
    const std::string badPadding = "bad padding after decryption";
    // The filler 0x11 is 17, so the padding 17 block consists of that byte throughout and only a
    // limit on the pad length can refuse it. In the padding 3 row the last byte claims three pad
    // bytes, but the third from the end is 2.
    struct Case {
        const char* name;
        Bytes cipher;
        std::string want;
    } cases[] = {
        {"empty", {}, notBlocks},
        {"15 bytes", Bytes(15, 1), notBlocks},
        {"17 bytes", Bytes(17, 1), notBlocks},
        {"padding 0", blockEndingWith({0x00}), badPadding},
        {"padding 17", blockEndingWith({0x11}), badPadding},
        {"padding 3 over unequal bytes", blockEndingWith({0x02, 0x03, 0x03}), badPadding},
        {"padding 0xFF", blockEndingWith({0xFF}), badPadding},
    };
    for (const auto& c : cases) {
        const auto r = aes256EcbDecrypt(lanKey, c.cipher);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    // A whole block of padding 16 is good and leaves nothing.
    const auto full = aes256EcbDecrypt(lanKey, blockEndingWith(Bytes(16, 0x10)));
    // Empty plain text is a success here, unlike empty cipher text above, which is refused.
    ASSERT_TRUE(full.ok());
    EXPECT_TRUE(full.value().empty());
}

}  // namespace
}  // namespace velderhop::nethernet
