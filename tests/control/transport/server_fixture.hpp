#pragma once
// The control server over real loopback TCP, for the server's tests: a server
// on 127.0.0.1 whose io_context runs on a thread of its own.

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "control/api/route_fixture.hpp"
#include "control/http_client.hpp"
#include "control/transport/server.hpp"

namespace velderhop::control::transport::test {

using velderhop::test::HttpClient;
using namespace api;
using namespace api::test;
using namespace std::chrono_literals;

// A server on 127.0.0.1 whose io_context runs on a thread of its own.
class ServerTest : public ::testing::Test {
protected:
    void start(Server::Handler handler, Limits limits = {}) {
        auto listener = openListener(io_.get_executor(), {asio::ip::address_v4::loopback(), 0});
        ASSERT_TRUE(listener.ok());
        server_.emplace(std::move(listener).value(), std::move(handler), limits);
        port_ = server_->localEndpoint().port();
        asio::co_spawn(io_, server_->serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    // The router over fakes, as the program serves it but on an unknown port.
    void startWithRouter(Limits limits = {}) {
        auto listener = openListener(io_.get_executor(), {asio::ip::address_v4::loopback(), 0});
        ASSERT_TRUE(listener.ok());
        router_.emplace(routes_.relay, listener.value().local_endpoint().port(), routes_.probe.function());
        port_ = listener.value().local_endpoint().port();
        server_.emplace(
            std::move(listener).value(),
            [this](const Request& req, bool tooLarge) { return router_->handle(req, tooLarge); }, limits);
        asio::co_spawn(io_, server_->serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    // Once only: afterwards the io_context may have run out of work and stopped.
    void shutdown(std::chrono::steady_clock::duration limit) {
        shutDown_ = true;
        asio::co_spawn(io_, server_->shutdown(limit), asio::use_future).get();
    }

    void TearDown() override {
        if (!thread_.joinable()) return;
        if (!shutDown_) shutdown(100ms);
        thread_.join();
    }

    std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                        std::string_view extraHeaders = {}) {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(port_) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
               std::string(extraHeaders) + "\r\n" + std::string(body);
    }

    asio::io_context io_;
    RouterFixture routes_;
    std::optional<Router> router_;
    std::optional<Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    bool shutDown_ = false;
};

}  // namespace velderhop::control::transport::test
