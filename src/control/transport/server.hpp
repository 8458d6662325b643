#pragma once

#include <chrono>
#include <cstddef>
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

// What a client on this machine can make the server hold. Each bound is far
// past what the page needs, so only abuse meets it.

// A browser opens at most six connections to one host and the page uses one
// or two; 64 leaves room for several tabs and tools while bounding the
// buffers all clients together can hold to 64 read buffers (about 72 MiB).
inline constexpr std::size_t connectionLimit = 64;
// The page polls every 3 s: a connection silent for twenty of its polls
// belongs to no open page.
inline constexpr std::chrono::seconds keepAliveIdleLimit{60};
// The largest reply is the page, some 40 KB to a client on this machine; one
// that reads none of it for 10 s has stopped reading.
inline constexpr std::chrono::seconds replyWriteTimeout{10};
// A header and a body at their limits and one read of what follows them: no
// request, however it is framed, grows the buffer past this.
inline constexpr std::size_t readBufferLimit = requestHeaderLimit + requestBodyLimit + 65536;

struct Limits {
    // From the accept, or from the first byte of a later request, to the end
    // of the header; the body then gets as long again.
    std::chrono::steady_clock::duration headerTimeout = readHeaderTimeout;
    // Between requests on a kept-alive connection.
    std::chrono::steady_clock::duration idleTimeout = keepAliveIdleLimit;
    std::chrono::steady_clock::duration writeTimeout = replyWriteTimeout;
    // Open connections. Past it a new one first closes the connection that
    // has waited longest for a request, or else the one that has been
    // reading a request longest; when every one is serving a request, the
    // new one is closed at once.
    std::size_t connections = connectionLimit;
};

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

    Server(boost::asio::ip::tcp::acceptor listener, Handler handler, Limits limits = {});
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
