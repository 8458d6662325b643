/*
 * Builds and recognises RakNet discovery datagrams byte by byte and wraps the socket calls the
 * benchmark needs. The builders and the checks share the same fixed offsets, so a layout change
 * has to be made on both sides. Addresses from the helpers go into the socket openers, which
 * either hand the caller a descriptor to close or close it themselves and throw with the system's
 * error text. No state is kept between calls.
 */
#include "net.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velderhop::bench {

namespace {

// Fills from the last byte backwards: 0x0102 puts 02 in out[7], 01 in out[6] and zeros before
// them, whatever the host's byte order.
void putBigEndian64(std::uint8_t* out, std::uint64_t value) noexcept {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

bool magicAt(const std::uint8_t* data, std::size_t offset) noexcept {
    return std::memcmp(data + offset, raknetMagic.data(), raknetMagic.size()) == 0;
}

}  // namespace

bool isPing(const std::uint8_t* data, std::size_t size) noexcept {
    // 25 is 1 ID byte, 8 time bytes and 16 magic bytes; the client GUID behind them is not
    // required. The size test comes first so that the reads after it stay in bounds.
    return size >= 25 && (data[0] == 0x01 || data[0] == 0x02) && magicAt(data, 9);
}

bool isPong(const std::uint8_t* data, std::size_t size) noexcept {
    if (size < pongHeaderSize || data[0] != 0x1C || !magicAt(data, 17)) return false;
    const std::size_t length = (std::size_t{data[33]} << 8) | data[34];
    // The subtraction cannot wrap, because shorter datagrams were rejected above. A 40-byte
    // datagram leaves 5 bytes, so lengths 1 to 5 pass and bytes after the description are
    // tolerated.
    return length > 0 && size - pongHeaderSize >= length;
}

std::array<std::uint8_t, pingSize> makePing(std::uint64_t time, std::uint64_t clientGuid) noexcept {
    std::array<std::uint8_t, pingSize> ping{};
    ping[0] = 0x01;
    putBigEndian64(&ping[1], time);
    std::copy(raknetMagic.begin(), raknetMagic.end(), ping.begin() + 9);
    putBigEndian64(&ping[25], clientGuid);
    return ping;
}

std::vector<std::uint8_t> makePongTemplate(std::uint64_t serverGuid, std::string_view description) {
    std::vector<std::uint8_t> pong(pongHeaderSize + description.size());
    pong[0] = 0x1C;
    putBigEndian64(&pong[9], serverGuid);
    std::copy(raknetMagic.begin(), raknetMagic.end(), pong.begin() + 17);
    // The length field has 16 bits, high byte first: 300 characters give 0x01 and 0x2C. A
    // description must therefore stay within 65535 bytes, and an empty one makes a pong that
    // isPong rejects.
    pong[33] = static_cast<std::uint8_t>(description.size() >> 8);
    pong[34] = static_cast<std::uint8_t>(description.size());
    std::copy(description.begin(), description.end(), pong.begin() + pongHeaderSize);
    return pong;
}

std::int64_t nowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(std::uint16_t port) noexcept {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

sockaddr_in consoleAddress(int index) noexcept {
    // Index 63500 wraps round to console 0's address. Below that, index 250 gives third 2 and
    // fourth 1, and the last index, 63499, gives 127.0.254.250.
    index %= consoleAddresses;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    const auto third = static_cast<std::uint32_t>(1 + index / consolesPerOctet);
    const auto fourth = static_cast<std::uint32_t>(1 + index % consolesPerOctet);
    addr.sin_addr.s_addr = htonl((127u << 24) | (third << 8) | fourth);
    return addr;
}

std::uint16_t localPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("getsockname: " + errnoText(errno));
    return ntohs(addr.sin_port);
}

std::string errnoText(int code) { return std::strerror(code); }

int openUdp(const sockaddr_in& local, int bufferBytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot open a UDP socket: " + errnoText(errno));
    // Zero keeps the system's default buffers. The results are not checked, since the kernel may
    // grant less than was asked for.
    if (bufferBytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved before the cleanup calls, which may overwrite errno.
        const int code = errno;
        ::close(fd);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        throw std::runtime_error("cannot bind UDP " + std::string(text) + ":" + std::to_string(ntohs(local.sin_port)) +
                                 ": " + errnoText(code));
    }
    return fd;
}

int openClient(const sockaddr_in& local, const sockaddr_in& target, int bufferBytes) {
    const int fd = openUdp(local, bufferBytes);
    // Once connected, the socket receives datagrams from `target` only and can send without naming
    // an address.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        const int code = errno;
        ::close(fd);
        throw std::runtime_error("cannot connect a UDP socket: " + errnoText(code));
    }
    return fd;
}

std::uint64_t raiseOpenFileLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < wanted && limit.rlim_cur != RLIM_INFINITY) {
        // With a soft limit of 1024, a hard limit of 4096 and 10000 wanted, this asks for 4096.
        // The limit is read again afterwards, so a refused change shows in the result.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

}  // namespace velderhop::bench
