// What clients can make the control server hold: connections, time idle or
// not reading, and the read buffer. Small limits stand in for the real ones.
#include <atomic>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "control/transport/server_fixture.hpp"

namespace velderhop::control::transport::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds requests for "/hold" until released; answers any other at once.
class HoldingHandler {
public:
    explicit HoldingHandler(asio::io_context& io) : io_(io) {}

    Server::Handler handler() {
        return [this](const Request& req, bool) -> asio::awaitable<Response> {
            if (req.target() == "/hold") {
                auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                                  std::chrono::hours(1));
                timers_.push_back(timer);
                ++held;
                boost::system::error_code ec;
                co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            co_return plainTextError(http::status::ok, "done");
        };
    }

    void waitUntilHeld(int count) {
        for (int i = 0; i < 1000 && held < count; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(held, count);
    }

    void release() {
        asio::post(io_, [this] {
            for (const auto& timer : timers_) timer->cancel();
        });
    }

    std::atomic<int> held{0};

private:
    asio::io_context& io_;
    std::vector<std::shared_ptr<asio::steady_timer>> timers_;  // used on the io thread only
};

const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string hold = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(ServerTest, PastTheCapTheLongestIdleConnectionGivesWay) {
    startWithRouter({.connections = 3});
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<HttpClient>(port_, 10s));
        EXPECT_THAT(idle.back()->exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    }
    HttpClient page(port_, 10s);
    EXPECT_THAT(page.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(idle[0]->waitForEnd(), HttpClient::End::Eof);
    for (int i = 1; i < 3; ++i)
        EXPECT_THAT(idle[i]->exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerTest, PastTheCapWithNoneIdleTheLongestUnfinishedRequestGivesWay) {
    startWithRouter({.headerTimeout = std::chrono::hours(1), .connections = 2});
    const std::string half = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_);
    HttpClient slowest(port_, 10s), slow(port_, 10s);
    slowest.send(half);
    slow.send(half);
    std::this_thread::sleep_for(1s);  // both are read from, neither is idle
    HttpClient page(port_, 10s);
    EXPECT_THAT(page.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(slowest.waitForEnd(), HttpClient::End::Eof);
    EXPECT_THAT(slow.exchange("\r\n\r\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerTest, PastTheCapWithEveryConnectionBusyNewOnesAreClosedAtOnce) {
    HoldingHandler holding(io_);
    start(holding.handler(), {.headerTimeout = std::chrono::hours(1), .connections = 2});
    HttpClient first(port_, 10s), second(port_, 10s);
    first.send(hold);
    second.send(hold);
    holding.waitUntilHeld(2);

    HttpClient turnedAway(port_, 10s);
    EXPECT_EQ(turnedAway.waitForEnd(), HttpClient::End::Eof);

    holding.release();
    EXPECT_THAT(first.readReply(), EndsWith("\r\n\r\ndone\n"));
    EXPECT_THAT(second.readReply(), EndsWith("\r\n\r\ndone\n"));
    // Both are idle now: a new client gets served in place of one of them.
    HttpClient later(port_, 10s);
    EXPECT_THAT(later.exchange(get), EndsWith("\r\n\r\ndone\n"));
}

TEST_F(ServerTest, IdleKeepAliveConnectionIsClosedAfterTheIdleLimit) {
    startWithRouter({.idleTimeout = 300ms});
    HttpClient client(port_, 10s);
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
}

TEST_F(ServerTest, ClientThatStopsReadingIsCutAtTheWriteTimeout) {
    const std::string big(1 << 20, 'x');
    start([&big](const Request&, bool) -> asio::awaitable<Response> { co_return plainTextError(http::status::ok, big); },
          {.writeTimeout = 300ms});
    HttpClient client(port_, 3s);
    constexpr int asked = 32;  // far more than the socket buffers hold
    std::string requests;
    for (int i = 0; i < asked; ++i) requests += get;
    client.send(requests);
    std::this_thread::sleep_for(2s);  // reads nothing meanwhile

    // Without the time-out the server would go on writing once the client reads.
    int complete = 0;
    for (std::string reply; (reply = client.readReply()).size() > big.size(); ++complete) {
    }
    EXPECT_LT(complete, asked);
}

// A chunk-size line that never ends, a header that never ends with fields
// under their own limits: each is refused once the buffer is full, long
// before any time-out.
struct EndlessCase {
    const char* name;
    std::string start;
    std::string filler;
    std::string expectedStart;
};

class EndlessRequestTest : public ServerTest, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessRequestTest, IsRefusedAtTheBufferLimit) {
    startWithRouter({.headerTimeout = std::chrono::hours(1)});
    HttpClient client(port_, 20s);
    std::string bytes = GetParam().start;
    while (bytes.size() < readBufferLimit + 65536) bytes += GetParam().filler;
    client.send(bytes);
    const std::string reply = client.readReply();
    EXPECT_THAT(reply, StartsWith(GetParam().expectedStart));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    EXPECT_THAT(routes_.probe.calls, ::testing::IsEmpty());
}

const std::string chunkedProbe =
    "POST /api/probe HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessRequestTest,
    ::testing::Values(EndlessCase{"ChunkSizeLine", chunkedProbe + "1;", std::string(65536, 'x'),
                                  "HTTP/1.1 400 Bad Request\r\n"},
                      EndlessCase{"ManyFields", "GET / HTTP/1.1\r\n", "X-F: " + std::string(60000, 'f') + "\r\n",
                                  "HTTP/1.1 431 Request Header Fields Too Large\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest request the limits allow still fits the buffer, together with
// the start of the next one sent in the same write.
TEST_F(ServerTest, RequestAtBothLimitsFitsWithTheNextOne) {
    startWithRouter();
    HttpClient client(port_);
    std::string fields;
    while (fields.size() + 70000 < requestHeaderLimit) fields += "X-F: " + std::string(65000, 'f') + "\r\n";
    std::string body = R"({"host":"","port":1})";
    body.insert(body.size() - 1, requestBodyLimit - body.size(), ' ');
    client.send(request("POST", "/api/probe", body, fields) + request("GET", "/api/status"));
    EXPECT_THAT(client.readReply(), EndsWith("{\"error\":\"enter a server address\",\"ok\":false}\n"));
    EXPECT_THAT(client.readReply(), StartsWith("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace velderhop::control::transport::test
