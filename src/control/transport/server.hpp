#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "control/transport/envelope.hpp"

namespace velderhop::control::transport {

inline constexpr std::chrono::seconds readHeaderTimeout{5};
inline constexpr std::chrono::seconds shutdownLimit{2};
inline constexpr std::uint64_t requestBodyLimit = 65536;
inline constexpr std::uint32_t requestHeaderLimit = 1 << 20;

// Opens a listening TCP socket; port 0 lets the system choose one.
Result<boost::asio::ip::tcp::acceptor> openListener(const boost::asio::any_io_executor& executor,
                                                    const boost::asio::ip::tcp::endpoint& endpoint);

// The ways a connection ends that are no fault worth a log line: closed by
// either side, cancelled, reset, or the read-header time-out.
bool isQuietEnd(const boost::system::error_code& ec);

// HTTP/1.1 on one listener. Each connection is served by a coroutine of its
// own, one request after another. Everything runs on the listener's executor,
// which must be single-threaded.
class Server {
public:
    // `bodyTooLarge` tells the handler that the body was cut at the limit; the
    // connection is closed after that reply.
    using Handler = std::function<boost::asio::awaitable<Response>(const Request& req, bool bodyTooLarge)>;

    Server(boost::asio::ip::tcp::acceptor listener, Handler handler,
           std::chrono::steady_clock::duration headerTimeout = readHeaderTimeout);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    boost::asio::ip::tcp::endpoint localEndpoint() const;

    // Accepts until shutdown. Any other end of serving is logged as
    // "control page error: ...".
    boost::asio::awaitable<void> serve();

    // Stops accepting, closes idle connections at once and gives requests in
    // progress until `limit`; then closes what is left and cancels its
    // coroutines. Replies written from now on close their connection.
    boost::asio::awaitable<void> shutdown(std::chrono::steady_clock::duration limit = shutdownLimit);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velderhop::control::transport
