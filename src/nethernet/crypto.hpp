#pragma once

#include <array>
#include <cstdint>

#include "common/error.hpp"
#include "nethernet/bytes.hpp"

// The cryptography of NetherNet's LAN packets, from the platform's own
// library: OpenSSL's libcrypto on Linux, CNG (bcrypt.dll) on Windows.
namespace velderhop::nethernet {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Aes256Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t aesBlockSize = 16;

Result<Sha256Digest> sha256(ByteView data);
Result<Sha256Digest> hmacSha256(ByteView key, ByteView data);

// AES-256 in ECB mode with PKCS#7 padding. Decryption refuses a cipher text
// that is not whole blocks or whose padding is wrong.
Result<Bytes> aes256EcbEncrypt(const Aes256Key& key, ByteView plainText);
Result<Bytes> aes256EcbDecrypt(const Aes256Key& key, ByteView cipherText);

namespace detail {
// The platform's raw ECB over whole blocks, no padding: crypto.cpp pads.
Result<Bytes> aes256EcbBlocks(const Aes256Key& key, ByteView blocks, bool encrypt);
}  // namespace detail

}  // namespace velderhop::nethernet
