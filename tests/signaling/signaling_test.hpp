#pragma once
// Running the signaling client's coroutines to completion, and the HTTPS
// tests' certificates.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/fake_signaling_server.hpp"

namespace velderhop::test {

// A deadline no healthy exchange on loopback comes near.
inline constexpr auto generous = std::chrono::seconds(10);

// Runs `task` on an io_context of its own until it ends, as the program's
// one executor would.
template <class T>
T runTask(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    io.run();
    return std::move(*out);
}

#ifdef VELDERHOP_TEST_CERTS
inline constexpr bool haveTls = true;

// The test CA becomes the only trusted one, through the variables OpenSSL's
// default verify paths read; the machine's trust store stays untouched.
inline void trustTestCa() {
    ::setenv("SSL_CERT_FILE", VELDERHOP_TEST_CERTS "/ca.pem", 1);
    ::setenv("SSL_CERT_DIR", VELDERHOP_TEST_CERTS "/no-such-dir", 1);
}

// "localhost" (127.0.0.1 and localhost), "wrong-name" or "untrusted".
inline FakeSignalingServer::TlsFiles testCertificate(const std::string& name) {
    const std::string base = std::string(VELDERHOP_TEST_CERTS) + "/" + name;
    return {base + ".pem", base + ".key"};
}
#else
inline constexpr bool haveTls = false;
#endif

}  // namespace velderhop::test
