/*
 * Turns an asynchronous UDP receive into a blocking one with a time limit, by running the socket's
 * own io_context.
 */
#include "relay/test_console.hpp"

namespace velderhop::test {

namespace asio = boost::asio;
using asio::ip::udp;

TestConsole::TestConsole(const char* address) : socket_(io_, udp::endpoint(asio::ip::make_address_v4(address), 0)) {
    socket_.set_option(asio::socket_base::receive_buffer_size(1 << 20));
}

void TestConsole::send(const Bytes& data, const Endpoint& to) { socket_.send_to(asio::buffer(data), to); }

std::optional<TestConsole::Datagram> TestConsole::receive(std::chrono::milliseconds limit) {
    Bytes buffer(65536);
    Endpoint from;
    std::optional<Datagram> got;
    socket_.async_receive_from(asio::buffer(buffer), from, [&](boost::system::error_code ec, std::size_t n) {
        if (ec) return;
        buffer.resize(n);
        got = Datagram{from, std::move(buffer)};
    });
    // An earlier run leaves the context stopped; without this, run_for would return at once.
    io_.restart();
    io_.run_for(limit);
    if (!got) {
        // The handler refers to locals, so it must finish before they go out of scope.
        socket_.cancel();
        io_.restart();
        io_.run();
    }
    return got;
}

}  // namespace velderhop::test
