#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace velderhop::net {

using boost::asio::ip::udp;

// One datagram of a batch: its bytes and the address it came from or goes to.
struct Datagram {
    std::span<const std::uint8_t> data;
    udp::endpoint peer;
};

// Datagrams read from one socket in one system call where the platform has
// one (recvmmsg), one by one elsewhere. The slots are allocated once and not
// written until used, so a slot that never holds a datagram costs address
// space, not memory.
class ReceiveBatch {
public:
    static constexpr std::size_t capacity = 32;

    ReceiveBatch();

    void clear() noexcept { size_ = 0; }

    // Puts a datagram that was read elsewhere (not copied) in the next place.
    void push(std::span<const std::uint8_t> data, const udp::endpoint& peer) noexcept;

    // Reads what is waiting on a non-blocking socket into the free places
    // without waiting; returns how many datagrams arrived. `ec` is set for an
    // error other than "nothing waiting".
    std::size_t receive(udp::socket& socket, boost::system::error_code& ec);

    // Sends every datagram to `to` (replies read from a connected socket).
    void addressAll(const udp::endpoint& to) noexcept {
        for (std::size_t i = 0; i < size_; ++i) items_[i].peer = to;
    }

    std::size_t size() const noexcept { return size_; }
    std::span<const Datagram> datagrams() const noexcept { return {items_.data(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> slots_;
    std::array<Datagram, capacity> items_;
    std::size_t size_ = 0;
};

// Sends datagrams in order without waiting, in one system call where the
// platform has one (sendmmsg); `connected` sockets ignore the peers. Returns
// how many were sent; when that is fewer than all, `ec` is the next one's error.
std::size_t sendDatagrams(udp::socket& socket, std::span<const Datagram> datagrams, bool connected,
                          boost::system::error_code& ec) noexcept;

// Told of a datagram that could not be sent (its index and the error);
// returns whether to go on with the next one.
using SendFailure = std::function<bool(std::size_t, const boost::system::error_code&)>;

// Sends every datagram in order. When the send buffer is full it copies the
// rest before it waits for room, so the caller may reuse its buffers as soon
// as this suspends.
boost::asio::awaitable<void> sendAll(udp::socket& socket, std::span<const Datagram> datagrams, bool connected,
                                     SendFailure failed);

// Decides when a task looks for more datagrams after the one that woke it:
// always while the last look found some, otherwise every few wake-ups only,
// so a lone datagram's path costs no extra read.
class DrainPolicy {
public:
    bool due() noexcept {
        if (skip_ == 0) return true;
        --skip_;
        return false;
    }
    void found(bool any) noexcept { skip_ = any ? 0 : retryEvery; }

private:
    static constexpr int retryEvery = 8;
    int skip_ = retryEvery;
};

}  // namespace velderhop::net
