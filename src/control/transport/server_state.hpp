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
    enum class Phase {
        idle,     // waiting for the first byte of a request: a shutdown closes it at once
        reading,  // a request is arriving
        serving,  // routing it and writing the reply
    };
    Phase phase = Phase::idle;
    // When the phase began. Past the connection cap the longest idle
    // connection is closed, failing that the one reading a request longest:
    // a client on this machine sends a request in far less time than it
    // takes many others to connect.
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    void enter(Phase next) {
        phase = next;
        since = std::chrono::steady_clock::now();
    }
    // Ends the coroutine wherever it waits, the route handler included.
    boost::asio::cancellation_signal cancel;
};

// Shared by the server object and every coroutine it started, so that none of
// them outlives what it uses.
struct Server::State {
    State(boost::asio::ip::tcp::acceptor l, Handler h, Limits lim)
        : listener(std::move(l)), handler(std::move(h)), limits(lim), drained(listener.get_executor()) {}

    boost::asio::ip::tcp::acceptor listener;
    Handler handler;
    Limits limits;

    bool stopping = false;
    std::list<std::shared_ptr<Connection>> connections;
    // The shutdown's deadline; cancelled early when the last connection ends.
    boost::asio::steady_timer drained;

    void remove(const std::shared_ptr<Connection>& connection);
    // Whether one more connection may be served: below the cap, or once a
    // connection that is not serving has been closed to make room.
    bool makeRoom();
};

// Serves one connection until it closes.
boost::asio::awaitable<void> serveConnection(std::shared_ptr<Server::State> state,
                                             std::shared_ptr<Connection> connection);

}  // namespace velderhop::control::transport
