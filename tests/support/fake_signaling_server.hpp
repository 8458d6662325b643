#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velderhop::test {

// A stand-in for a NetherNet remote's HTTP signaling on loopback, served by
// its own io_context on its own thread: GET /v1/join and POST
// /v1/join/{id} answer as configured, any other request gets a 404. With
// TLS files it serves HTTPS (Linux builds, which have OpenSSL). Public
// members are thread-safe.
class FakeSignalingServer {
public:
    enum class Behaviour {
        Answer,          // the reply as given
        OversizeLength,  // a Content-Length of 1 MiB and that many bytes
        OversizeChunked, // 1 MiB in chunks, no length up front
        OversizeHeader,  // 100 KiB of header fields
        Silent,          // reads the request, never answers, keeps the connection open
    };

    struct Reply {
        unsigned status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::chrono::milliseconds delay{0};
        Behaviour behaviour = Behaviour::Answer;
        std::string location;  // a Location header when not empty
    };

    struct Request {
        std::string method;
        std::string target;
        std::string contentType;
        std::string body;
    };

    // PEM files of the server's certificate chain and key.
    struct TlsFiles {
        std::string certificateChain;
        std::string privateKey;
    };

    // Binds address:port (0: the system chooses). Throws if the bind fails.
    explicit FakeSignalingServer(std::optional<TlsFiles> tls = std::nullopt, std::uint16_t port = 0,
                                 const std::string& address = "127.0.0.1");
    ~FakeSignalingServer();
    FakeSignalingServer(const FakeSignalingServer&) = delete;
    FakeSignalingServer& operator=(const FakeSignalingServer&) = delete;

    std::uint16_t port() const { return port_; }

    void setJoinReply(Reply reply);
    void setOfferReply(Reply reply);
    std::vector<Request> requests() const;

    struct Tls;  // the TLS context where there is one

private:
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
    template <class Stream>
    boost::asio::awaitable<void> answer(Stream& stream, boost::asio::steady_timer& timer);
    Reply replyFor(const Request& request);

    // A connection's socket and timer, so that the destructor can end it.
    struct Open {
        boost::asio::ip::tcp::socket* socket;
        boost::asio::steady_timer* timer;
    };
    class Registered;

    std::unique_ptr<Tls> tls_;  // before io_: its connections go first
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;

    mutable std::mutex mu_;
    Reply join_;
    Reply offer_;
    std::vector<Request> requests_;
    std::list<Open> open_;   // the server's thread alone touches these two
    bool stopping_ = false;

    std::thread thread_;  // last: starts after everything above exists
};

}  // namespace velderhop::test
