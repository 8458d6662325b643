#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velderhop::test {

// A remote's NetherNet HTTP signaling on 127.0.0.1 (plain HTTP), on its own
// thread: GET /v1/join answers the join body, POST /v1/join/{id} records the
// offer and answers with the answer set. Public members are thread-safe.
class FakeSignalingServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string contentType;
        std::string body;
    };

    // 0 lets the system choose the port.
    explicit FakeSignalingServer(std::uint16_t port = 0);
    ~FakeSignalingServer();
    FakeSignalingServer(const FakeSignalingServer&) = delete;
    FakeSignalingServer& operator=(const FakeSignalingServer&) = delete;

    std::uint16_t port() const { return port_; }

    void setJoin(unsigned status, std::string body);
    void setAnswer(unsigned status, std::string body);

    std::vector<Request> requests() const;
    // Blocks until a POST has arrived; false if `limit` passes first.
    bool waitForOffers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::vector<Request> offers() const;

private:
    boost::asio::awaitable<void> serve();
    boost::asio::awaitable<void> answer(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;

    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    unsigned joinStatus_ = 200;
    std::string joinBody_;
    unsigned answerStatus_ = 200;
    std::string answerBody_;
    std::vector<Request> requests_;

    std::thread thread_;  // last: starts after everything above exists
};

}  // namespace velderhop::test
