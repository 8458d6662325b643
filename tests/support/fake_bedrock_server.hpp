#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace velderhop::test {

// A stand-in for a remote Bedrock server on 127.0.0.1, served by its own
// io_context on its own thread. It answers unconnected pings as its mode says
// and echoes every other datagram back to its sender. Public members are
// thread-safe. Pongs come from makePong in support/raknet_bytes.hpp.
class FakeBedrockServer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Endpoint = boost::asio::ip::udp::endpoint;

    enum class Mode {
        Pong,             // a pong for each ping
        Silent,           // records datagrams, never sends anything (no echo either)
        GarbageThenPong,  // `garbage` first, then the pong
    };

    struct Datagram {
        Endpoint from;
        Bytes data;
    };

    static constexpr std::string_view defaultDescription =
        "MCPE;Fake Server;594;1.20.0;3;10;1234567890;Fake World;Survival;1;19132;19133;";
    static constexpr std::uint64_t defaultGuid = 0x0123456789ABCDEF;
    static constexpr std::string_view garbage = "not a pong";

    // Binds 127.0.0.1:port; 0 lets the system choose. Throws if the bind fails.
    explicit FakeBedrockServer(std::uint16_t port = 0);
    ~FakeBedrockServer();
    FakeBedrockServer(const FakeBedrockServer&) = delete;
    FakeBedrockServer& operator=(const FakeBedrockServer&) = delete;

    std::uint16_t port() const { return endpoint_.port(); }
    Endpoint endpoint() const { return endpoint_; }

    void setMode(Mode mode);
    void setDescription(std::string description);
    void setGuid(std::uint64_t guid);
    // Off: datagrams are counted but not kept (a long flood would fill memory).
    void setKeepReceived(bool keep);

    std::size_t receivedCount() const;
    std::vector<Datagram> received() const;
    std::vector<Endpoint> senders() const;  // distinct, in order of first arrival

    // Blocks until `count` datagrams have arrived; false if `limit` passes first.
    bool waitForReceived(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    boost::asio::awaitable<void> serve();

    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    Endpoint endpoint_;

    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    Mode mode_ = Mode::Pong;
    std::string description_{defaultDescription};
    std::uint64_t guid_ = defaultGuid;
    std::vector<Datagram> received_;
    std::size_t receivedCount_ = 0;
    bool keepReceived_ = true;

    std::thread thread_;  // last: starts after everything above exists
};

}  // namespace velderhop::test
