/*
 * Hashes, keyed hashes and raw AES blocks by way of libcrypto's EVP and HMAC calls. Each function
 * makes its calls, checks both the return value and the number of bytes produced, and hands
 * failures to failed(). No state is kept between calls: the cipher context lives for one call
 * only.
 */
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "nethernet/crypto.hpp"

namespace velderhop::nethernet {

namespace {

// libcrypto keeps a per-thread error queue: leave it empty after a failure.
Error failed(const char* what) {
    ERR_clear_error();
    return Error(std::string("libcrypto: ") + what + " failed");
}

}  // namespace

Result<Sha256Digest> sha256(ByteView data) {
    Sha256Digest out{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size())
        return failed("SHA-256");
    return out;
}

Result<Sha256Digest> hmacSha256(ByteView key, ByteView data) {
    Sha256Digest out{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &size) ==
            nullptr ||
        size != out.size())
        return failed("HMAC-SHA256");
    return out;
}

namespace detail {

Result<Bytes> aes256EcbBlocks(const Aes256Key& key, ByteView blocks, bool encrypt) {
    // The unique_ptr frees the context on the early returns as well.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    // Padding is on by default; left on, encryption would write an extra 16-byte block past the
    // end of out. It is switched off after the init call, which sets up the context.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return failed("AES-256-ECB set-up");
    Bytes out(blocks.size());
    int written = 0;
    int last = 0;
    // The final call fails if the input was not whole blocks.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, blocks.data(), static_cast<int>(blocks.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1 ||
        static_cast<std::size_t>(written + last) != blocks.size())
        return failed("AES-256-ECB");
    return out;
}

}  // namespace detail

}  // namespace velderhop::nethernet
