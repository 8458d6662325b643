// The whole request path as the program serves it: the control server's own
// connection code (request reading, limits, keep-alive), the guard, the router
// and the routes, with a relay and a probe that answer at once. Each input is
// what one client sends on one loopback connection before it half-closes and
// reads until the server closes.
//
// Inputs may hold runs: 0xFE, two bytes n, one byte c stand for c repeated
// 4n+1 times, so that small inputs reach the sizes where limits bite (a header
// field of 65,534 bytes, a body past 65,536).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/task.hpp"
#include "control/api/relay_control.hpp"
#include "control/api/router.hpp"
#include "control/transport/server.hpp"

namespace {

namespace asio = boost::asio;
using namespace velderhop;
using namespace velderhop::control;
using asio::ip::tcp;

// The port the guard expects in "Host"; the corpus uses it.
constexpr std::uint16_t guardPort = 47001;

discovery::RemoteInfoPtr sampleServer(std::string host, std::int64_t port) {
    auto info = std::make_shared<discovery::RemoteInfo>();
    info->Host = std::move(host);
    info->Port = port;
    info->MOTD = "Fuzz <Server>";
    info->Fields = {"MCPE", "Fuzz <Server>", "594", "1.20.0", "1", "10", "1", "World", "Survival", "1", "19132", ""};
    return info;
}

class FakeRelay final : public api::RelayControl {
public:
    asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port, std::string,
                                                            std::string) override {
        if (running) co_return Error("a connection is already running; stop it first");
        running = true;
        co_return sampleServer(std::move(host), port);
    }
    asio::awaitable<void> Stop() override {
        running = false;
        co_return;
    }
    asio::awaitable<relay::StatusSnapshot> Status() override {
        relay::StatusSnapshot s;
        s.running = running;
        co_return s;
    }
    asio::awaitable<relay::LanSnapshot> Lan() override { co_return relay::LanSnapshot{}; }

private:
    bool running = false;
};

std::string expand(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 3 < size) {
            out.append((std::size_t{data[i + 1]} << 8 | data[i + 2]) * 4 + 1, static_cast<char>(data[i + 3]));
            i += 3;
        } else {
            out += static_cast<char>(data[i]);
        }
    }
    return out;
}

asio::awaitable<std::string> exchange(tcp::socket& client, const std::string& request) {
    // A write the server cut short still leaves its reply to read.
    co_await asio::async_write(client, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
    std::string reply;
    char chunk[65536];
    for (;;) {
        auto [ec, got] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        if (reply.size() < 1 << 20) reply.append(chunk, got);
    }
    client.close(ignored);
    co_return reply;
}

struct Harness {
    Harness() {
        auto listener = transport::openListener(io.get_executor(), {asio::ip::address_v4::loopback(), 0});
        if (!listener) std::abort();
        endpoint = listener.value().local_endpoint();
        router.emplace(relay, guardPort, [](std::string host, std::int64_t port, std::chrono::nanoseconds)
                           -> asio::awaitable<Result<discovery::RemoteInfoPtr>> {
            if (host == "down.test") co_return Error("server did not answer Bedrock ping: i/o timeout");
            co_return sampleServer(std::move(host), port);
        });
        server.emplace(std::move(listener).value(),
                       [this](const transport::Request& req, bool tooLarge) { return router->handle(req, tooLarge); });
        asio::co_spawn(io, server->serve(), async::logEscaped("control page error"));
    }

    asio::io_context io{1};
    FakeRelay relay;
    std::optional<api::Router> router;
    std::optional<transport::Server> server;
    tcp::endpoint endpoint;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    const std::string request = expand(data, size);

    tcp::socket client(harness.io);
    client.connect(harness.endpoint);
    std::optional<std::string> reply;
    asio::co_spawn(harness.io, exchange(client, request), [&](std::exception_ptr error, std::string r) {
        if (error) std::rethrow_exception(error);
        reply = std::move(r);
    });
    // Exceptions that leave run_one are not caught: each is a fault to report.
    while (!reply) harness.io.run_one();

    if (!reply->empty() && !reply->starts_with("HTTP/1.1 ")) std::abort();
    // A 500 means a route failed inside.
    if (reply->find("HTTP/1.1 500 ") != std::string::npos) std::abort();
    return 0;
}
