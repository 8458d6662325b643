/*
 * Runs a UDP responder on one background thread. The constructor binds, spawns the receive loop
 * and starts the thread; the destructor closes the socket through the same io_context and joins.
 * The loop and the public methods share the mode, the pong's contents and the records under mu_.
 * Each datagram is answered from a copy of the settings taken under that lock, so a setter takes
 * effect from the next datagram recorded.
 */
#include "support/fake_bedrock_server.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/raknet_bytes.hpp"

namespace velderhop::test {

namespace asio = boost::asio;
using asio::ip::udp;

FakeBedrockServer::FakeBedrockServer(std::uint16_t port)
    : socket_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port)),
      endpoint_(socket_.local_endpoint()) {
    // Spawned before the thread starts, because run() returns at once when the io_context has no
    // work.
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

FakeBedrockServer::~FakeBedrockServer() {
    // Closed on the server's own thread: the socket is not safe to touch from here.
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        // Closing aborts the pending receive; serve() then returns, run() is out of work and the
        // join below completes.
        socket_.close(ignored);
    });
    thread_.join();
}

void FakeBedrockServer::setMode(Mode mode) {
    std::lock_guard lock(mu_);
    mode_ = mode;
}

void FakeBedrockServer::setDescription(std::string description) {
    std::lock_guard lock(mu_);
    description_ = std::move(description);
}

void FakeBedrockServer::setGuid(std::uint64_t guid) {
    std::lock_guard lock(mu_);
    guid_ = guid;
}

void FakeBedrockServer::setKeepReceived(bool keep) {
    std::lock_guard lock(mu_);
    keepReceived_ = keep;
}

std::size_t FakeBedrockServer::receivedCount() const {
    std::lock_guard lock(mu_);
    return receivedCount_;
}

std::vector<FakeBedrockServer::Datagram> FakeBedrockServer::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

std::vector<FakeBedrockServer::Endpoint> FakeBedrockServer::senders() const {
    std::lock_guard lock(mu_);
    std::vector<Endpoint> out;
    // Scans the kept datagrams, so what arrived while keepReceived_ was off adds no sender.
    for (const auto& d : received_)
        if (std::find(out.begin(), out.end(), d.from) == out.end()) out.push_back(d.from);
    return out;
}

bool FakeBedrockServer::waitForReceived(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // Tests the running total since construction, not new arrivals, so it also works with
    // keepReceived_ off.
    return arrived_.wait_for(lock, limit, [&] { return receivedCount_ >= count; });
}

asio::awaitable<void> FakeBedrockServer::serve() {
    std::array<std::uint8_t, 65536> buf;
    for (;;) {
        udp::endpoint from;
        const auto [ec, n] =
            co_await socket_.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
        // Checked before ec: an aborted receive also reports an error, and continuing would loop
        // on a closed socket.
        if (!socket_.is_open()) co_return;
        if (ec) continue;
        const std::span<const std::uint8_t> data(buf.data(), n);

        Mode mode;
        std::string description;
        std::uint64_t guid;
        {
            // Recorded before any reply goes out, so a client that holds its echo finds its
            // datagram already counted.
            std::lock_guard lock(mu_);
            ++receivedCount_;
            if (keepReceived_) received_.push_back({from, Bytes(data.begin(), data.end())});
            mode = mode_;
            description = description_;
            guid = guid_;
        }
        arrived_.notify_all();

        // Loopback sends do not block; a failed one just goes unanswered.
        boost::system::error_code ignored;
        if (mode == Mode::Silent) continue;
        if (!isUnconnectedPing(data)) {
            socket_.send_to(asio::buffer(data), from, 0, ignored);
            continue;
        }
        // Two separate datagrams, so the client needs a second receive to reach the pong.
        if (mode == Mode::GarbageThenPong) socket_.send_to(asio::buffer(garbage), from, 0, ignored);
        socket_.send_to(asio::buffer(makePong(data, guid, description)), from, 0, ignored);
    }
}

}  // namespace velderhop::test
