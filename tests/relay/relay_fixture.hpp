#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "relay/proxy.hpp"
#include "relay/test_console.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::test {

// A relay on 127.0.0.1 (a port of its own) in front of a fake remote. The
// relay runs on its own io_context thread, as in the program; the test
// thread plays the consoles and drives Start, Stop and Status.
class RelayFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;

    RelayFixture();
    ~RelayFixture() override;

    // Creates the proxy; call before start() if the defaults do not suit.
    void makeProxy(relay::RelayConfig config);
    relay::RelayConfig testConfig();

    // co_spawn wants default-constructible results.
    template <class T>
    static boost::asio::awaitable<std::optional<T>> optional(boost::asio::awaitable<T> task) {
        co_return co_await std::move(task);
    }

    template <class F>
    static auto wait(F done) {
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "relay operation did not finish";
            std::abort();
        }
        return done.get();
    }

    // Runs a relay operation on the relay's thread and waits for its result.
    template <class T>
    T await(boost::asio::awaitable<T> task) {
        return *wait(boost::asio::co_spawn(io_, optional(std::move(task)), boost::asio::use_future));
    }
    void await(boost::asio::awaitable<void> task) {
        wait(boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future));
    }

    Result<discovery::RemoteInfoPtr> start(std::string motd = "", std::string subMotd = "");
    void stop() { await(proxy().Stop()); }
    relay::StatusSnapshot status() { return await(proxy().Status()); }
    relay::Proxy& proxy();
    boost::asio::ip::udp::endpoint lan();

    // Polls the status until `pred` holds; false after `limit`, which only a
    // failing test reaches.
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // A datagram the LAN listener relays (not a discovery ping).
    static Bytes payload(std::size_t size, std::uint8_t fill = 0x84);
    // An unconnected ping with the given time bytes.
    static Bytes ping(std::uint8_t id = 0x01);

    boost::asio::io_context io_;
    FakeBedrockServer remote_;
    std::atomic<std::int64_t> clock_;      // the wall clock the relay sees
    std::atomic<std::int64_t> idleClock_;  // its monotonic clock: idleness and pong rates

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<relay::Proxy> proxy_;
    std::thread thread_;
};

}  // namespace velderhop::test
