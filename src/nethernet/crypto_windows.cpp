/*
 * Hashes, keyed hashes and raw AES blocks by way of Windows CNG. Each public function keeps its
 * provider in a function-local static, opened on first use and reused by later calls. Opening
 * cannot report an error from a constructor here, so a provider stores its status and each use
 * checks it before calling CNG. Both hash functions share hash(), while AES makes and destroys a
 * key object per call.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "nethernet/crypto.hpp"

namespace velderhop::nethernet {

namespace {

// The status goes through unsigned long so that it prints as eight hex digits, as in 0xC000000D.
Error failed(const char* what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return Error(std::string("CNG: ") + what + " failed (" + code + ")");
}

// An algorithm provider opened once for the process; CNG's providers may be
// used from any thread.
class Provider {
public:
    Provider(const wchar_t* algorithm, ULONG flags) {
        status_ = BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags);
        // A null handle is the mark of a failed open: callers test it, and the destructor then
        // closes nothing.
        if (!BCRYPT_SUCCESS(status_)) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same handle a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    BCRYPT_ALG_HANDLE handle() const noexcept { return handle_; }
    NTSTATUS status() const noexcept { return status_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = 0;
};

// The base opens the provider first, then this constructor switches it to ECB, once, before any
// key is made from it.
class AesEcbProvider : public Provider {
public:
    AesEcbProvider() : Provider(BCRYPT_AES_ALGORITHM, 0) {
        // ecbStatus_ stays 0 here, which reads as success, so callers must test handle() before
        // ecbStatus().
        if (!handle()) return;
        ecbStatus_ = BCryptSetProperty(handle(), BCRYPT_CHAINING_MODE,
                                       reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                       sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
    }
    NTSTATUS ecbStatus() const noexcept { return ecbStatus_; }

private:
    NTSTATUS ecbStatus_ = 0;
};

// One-shot hash. The plain digest passes an empty key; only a provider opened with the HMAC flag
// uses one.
Result<Sha256Digest> hash(const Provider& provider, const char* what, ByteView key, ByteView data) {
    if (!provider.handle()) return failed(what, provider.status());
    Sha256Digest out{};
    const NTSTATUS status = BCryptHash(provider.handle(), const_cast<PUCHAR>(key.data()),
                                       static_cast<ULONG>(key.size()), const_cast<PUCHAR>(data.data()),
                                       static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(out.size()));
    if (!BCRYPT_SUCCESS(status)) return failed(what, status);
    return out;
}

}  // namespace

Result<Sha256Digest> sha256(ByteView data) {
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0);
    return hash(provider, "SHA-256", {}, data);
}

Result<Sha256Digest> hmacSha256(ByteView key, ByteView data) {
    // HMAC is chosen when the provider is opened, so this one cannot be shared with sha256().
    static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return hash(provider, "HMAC-SHA256", key, data);
}

namespace detail {

Result<Bytes> aes256EcbBlocks(const Aes256Key& key, ByteView blocks, bool encrypt) {
    static const AesEcbProvider provider;
    if (!provider.handle()) return failed("AES set-up", provider.status());
    if (!BCRYPT_SUCCESS(provider.ecbStatus())) return failed("AES ECB mode", provider.ecbStatus());

    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    NTSTATUS status = BCryptGenerateSymmetricKey(provider.handle(), &keyHandle, nullptr, 0,
                                                 const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return failed("AES key", status);

    Bytes out(blocks.size());
    ULONG written = 0;
    const auto in = const_cast<PUCHAR>(blocks.data());
    const auto size = static_cast<ULONG>(blocks.size());
    // No IV, as ECB has none, and flags of 0 mean no padding, so output and input have the same
    // size.
    status = encrypt ? BCryptEncrypt(keyHandle, in, size, nullptr, nullptr, 0, out.data(), size, &written, 0)
                     : BCryptDecrypt(keyHandle, in, size, nullptr, nullptr, 0, out.data(), size, &written, 0);
    // Destroyed before the status is examined, so a failed cipher call releases the key too.
    BCryptDestroyKey(keyHandle);
    if (!BCRYPT_SUCCESS(status) || written != size) return failed(encrypt ? "AES encryption" : "AES decryption", status);
    return out;
}

}  // namespace detail

}  // namespace velderhop::nethernet
