#pragma once

#include <chrono>
#include <list>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "control/transport/server.hpp"

namespace velderhop::control::transport {

// One accepted connection, shared by its coroutine and the server's list.
struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

    boost::beast::tcp_stream stream;
    // Waiting for the first byte of a request: a shutdown may close it at once.
    bool idle = true;
    // Ends the coroutine wherever it waits, the route handler included.
    boost::asio::cancellation_signal cancel;
};

// Shared by the server object and every coroutine it started, so that none of
// them outlives what it uses.
struct Server::State {
    State(boost::asio::ip::tcp::acceptor l, Handler h, std::chrono::steady_clock::duration timeout)
        : listener(std::move(l)), handler(std::move(h)), headerTimeout(timeout), drained(listener.get_executor()) {}

    boost::asio::ip::tcp::acceptor listener;
    Handler handler;
    std::chrono::steady_clock::duration headerTimeout;

    bool stopping = false;
    std::list<std::shared_ptr<Connection>> connections;
    // The shutdown's deadline; cancelled early when the last connection ends.
    boost::asio::steady_timer drained;

    void remove(const std::shared_ptr<Connection>& connection);
};

// Serves one connection until it closes.
boost::asio::awaitable<void> serveConnection(std::shared_ptr<Server::State> state,
                                             std::shared_ptr<Connection> connection);

}  // namespace velderhop::control::transport
