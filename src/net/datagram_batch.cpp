/*
 * Moves UDP datagrams in batches between a socket and views of their bytes. Place i of a batch is
 * tied to slot i of one allocation: receive points each Datagram at the slot it filled, while push
 * points one at the caller's memory. sendDatagrams sends until the first error, and sendAll builds
 * on it, asking the failure callback about real errors and switching to copies and waiting sends
 * once the send buffer is full. Views into the slots last until a receive after clear overwrites
 * them.
 */
#include "net/datagram_batch.hpp"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/socket.h>
#endif

#include "net/udp_sockets.hpp"

namespace velderhop::net {

namespace asio = boost::asio;

namespace {

constexpr std::size_t slotBytes = receiveBufferBytes;

#ifdef __linux__
// Call it straight after the failed system call, before anything else can change errno.
boost::system::error_code lastError() noexcept {
    return {errno, boost::system::system_category()};
}
#endif

}  // namespace

ReceiveBatch::ReceiveBatch() : slots_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity * slotBytes)) {}

// Needs size() below capacity. The bytes stay the caller's and must outlive the use of this batch.
void ReceiveBatch::push(std::span<const std::uint8_t> data, const udp::endpoint& peer) noexcept {
    items_[size_++] = {data, peer};
}

#ifdef __linux__

std::size_t ReceiveBatch::receive(udp::socket& socket, boost::system::error_code& ec) {
    ec.clear();
    // Places before this one are taken, perhaps by push. With 2 taken, up to 30 datagrams go to
    // places 2 to 31 and to the slots of the same numbers.
    const std::size_t first = size_;
    const std::size_t wanted = capacity - first;
    if (wanted == 0) return 0;
    std::array<mmsghdr, capacity> msgs{};
    std::array<iovec, capacity> iov{};
    for (std::size_t i = 0; i < wanted; ++i) {
        Datagram& d = items_[first + i];
        iov[i] = {slots_.get() + (first + i) * slotBytes, slotBytes};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        // The kernel writes the sender straight into the endpoint's storage. The length goes in as
        // the room available and comes back as the size used, which the resize below passes on.
        msgs[i].msg_hdr.msg_name = d.peer.data();
        msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.peer.capacity());
    }
    const int got = ::recvmmsg(socket.native_handle(), msgs.data(), static_cast<unsigned>(wanted), MSG_DONTWAIT,
                               nullptr);
    if (got < 0) {
        // An interrupted call counts as nothing waiting: the result is 0 with no error, and the
        // caller can look again later.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ec = lastError();
        return 0;
    }
    for (int i = 0; i < got; ++i) {
        Datagram& d = items_[first + i];
        d.data = {slots_.get() + (first + i) * slotBytes, msgs[i].msg_len};
        d.peer.resize(msgs[i].msg_hdr.msg_namelen);
    }
    size_ += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
}

std::size_t sendDatagrams(udp::socket& socket, std::span<const Datagram> datagrams, bool connected,
                          boost::system::error_code& ec) noexcept {
    ec.clear();
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
        std::array<mmsghdr, ReceiveBatch::capacity> msgs{};
        std::array<iovec, ReceiveBatch::capacity> iov{};
        // The arrays hold 32 messages, so 70 datagrams go out as 32, 32 and 6.
        const std::size_t count = std::min(datagrams.size() - sent, msgs.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Datagram& d = datagrams[sent + i];
            // iovec has no const form; sending only reads the bytes.
            iov[i] = {const_cast<std::uint8_t*>(d.data.data()), d.data.size()};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (!connected) {
                msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(d.peer.data());
                msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.peer.size());
            }
        }
        const int n = ::sendmmsg(socket.native_handle(), msgs.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
        if (n < 0) {
            // Nothing was sent, so the same datagrams are prepared again.
            if (errno == EINTR) continue;
            ec = lastError();
            return sent;
        }
        // A short count carries no error. The next round starts at the datagram that was held back
        // and, if it still fails, gets its error.
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

#else

// Without recvmmsg and sendmmsg: the same, one datagram per call.
std::size_t ReceiveBatch::receive(udp::socket& socket, boost::system::error_code& ec) {
    ec.clear();
    const std::size_t first = size_;
    while (size_ < capacity) {
        std::uint8_t* slot = slots_.get() + size_ * slotBytes;
        Datagram& d = items_[size_];
        // An endpoint written by a failed read does no harm, as its place is not counted until the
        // read succeeds. Datagrams read before an error still count, so a result above 0 can come
        // with `ec` set.
        const std::size_t n = socket.receive_from(asio::buffer(slot, slotBytes), d.peer, 0, ec);
        if (ec) {
            if (wouldBlock(ec)) ec.clear();
            break;
        }
        d.data = {slot, n};
        ++size_;
    }
    return size_ - first;
}

std::size_t sendDatagrams(udp::socket& socket, std::span<const Datagram> datagrams, bool connected,
                          boost::system::error_code& ec) noexcept {
    ec.clear();
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        ec = trySend(socket, connected ? nullptr : &datagrams[i].peer, datagrams[i].data);
        // The index of the failed datagram is also the number sent before it.
        if (ec) return i;
    }
    return datagrams.size();
}

#endif

namespace {

// The slow path: the socket's buffer is full. Owns copies of the datagrams.
asio::awaitable<void> sendWhenWritable(udp::socket& socket, std::vector<std::vector<std::uint8_t>> data,
                                       std::vector<udp::endpoint> peers, bool connected, std::size_t firstIndex,
                                       SendFailure failed) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto to = connected ? std::nullopt : std::optional<udp::endpoint>(peers[i]);
        // The net:: is needed: without it the name would find this coroutine instead of the
        // single-datagram send.
        const auto ec = co_await net::sendWhenWritable(socket, to, std::move(data[i]));
        // firstIndex turns the position among the copies back into the index in the span given to
        // sendAll.
        if (ec && !failed(firstIndex + i, ec)) co_return;
    }
}

}  // namespace

asio::awaitable<void> sendAll(udp::socket& socket, std::span<const Datagram> datagrams, bool connected,
                              SendFailure failed) {
    for (std::size_t i = 0; i < datagrams.size();) {
        boost::system::error_code ec;
        // Afterwards i is the index of the datagram that failed. If the third of five fails, i
        // becomes 2, failed(2, ec) is asked, and on true the loop resumes at 3.
        i += sendDatagrams(socket, datagrams.subspan(i), connected, ec);
        if (i == datagrams.size()) co_return;
        if (wouldBlock(ec)) {
            // Copy before the first suspension: the bytes may live in a
            // buffer that other tasks read into.
            std::vector<std::vector<std::uint8_t>> data;
            std::vector<udp::endpoint> peers;
            for (const Datagram& d : datagrams.subspan(i)) {
                data.emplace_back(d.data.begin(), d.data.end());
                peers.push_back(d.peer);
            }
            co_await sendWhenWritable(socket, std::move(data), std::move(peers), connected, i, std::move(failed));
            co_return;
        }
        if (!failed(i, ec)) co_return;
        ++i;
    }
}

}  // namespace velderhop::net
