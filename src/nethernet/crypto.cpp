/*
 * Adds and strips the padding around the platform's raw block cipher, so that the rule lives in
 * one place.
 */
#include "nethernet/crypto.hpp"

namespace velderhop::nethernet {

Result<Bytes> aes256EcbEncrypt(const Aes256Key& key, ByteView plainText) {
    // From 1 to 16, never 0: 20 bytes gain 12, and 32 bytes gain a whole block of 16.
    const std::size_t pad = aesBlockSize - plainText.size() % aesBlockSize;
    Bytes padded(plainText.begin(), plainText.end());
    padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
    return detail::aes256EcbBlocks(key, padded, true);
}

Result<Bytes> aes256EcbDecrypt(const Aes256Key& key, ByteView cipherText) {
    if (cipherText.empty() || cipherText.size() % aesBlockSize != 0)
        return Error("cipher text is not whole AES blocks");
    auto plain = detail::aes256EcbBlocks(key, cipherText, false);
    if (!plain) return plain;
    Bytes& p = plain.value();
    const std::uint8_t pad = p.back();
    bool good = pad >= 1 && pad <= aesBlockSize;
    // pad is at most 16 and p holds at least one block, so the index stays inside.
    for (std::size_t i = 0; good && i < pad; ++i) good = p[p.size() - 1 - i] == pad;
    if (!good) return Error("bad padding after decryption");
    p.resize(p.size() - pad);
    return plain;
}

}  // namespace velderhop::nethernet
