// The control server over real loopback TCP: time-outs, the body limit,
// keep-alive, malformed requests and the graceful shutdown.
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "control/page/page.hpp"
#include "control/transport/server_fixture.hpp"
#include "support/named_case.hpp"

namespace velderhop::control::transport::test {
namespace {

using ::velderhop::test::PrintTo;

using velderhop::test::HttpClient;
using namespace api;
using namespace api::test;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A body of exactly `size` bytes: one object that leaves the host blank.
std::string probeBody(std::size_t size) {
    // These are 20 bytes, so size must be at least 20: the subtraction below is unsigned and would
    // wrap around.
    std::string body = R"({"host":"","port":1})";
    // The padding goes in front of the closing brace, which makes that brace the last byte of the
    // body. For 65536 that is 65,516 spaces, and a reader has to take in the whole body before the
    // object is complete.
    body.insert(body.size() - 1, size - body.size(), ' ');
    return body;
}

TEST_F(ServerTest, BodyAtTheLimitIsReadAndTheConnectionStays) {
    startWithRouter();
    HttpClient client(port_);
    const std::string reply = client.exchange(request("POST", "/api/probe", probeBody(65536)));
    // This 400 comes from the route and not from the limit: the message about the address shows
    // that the whole object was decoded and its host found blank.
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(reply, EndsWith("{\"error\":\"enter a server address\",\"ok\":false}\n"));
    // Sent on the same client, so it works only if the server kept the connection open after the
    // error.
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerTest, ContentLengthOverTheLimitIsRefusedAndClosed) {
    startWithRouter();
    HttpClient client(port_);
    // One byte over. The closing brace is the byte past the limit, so the object is still
    // unfinished when the limit is reached, and the size error is reported in place of the one for
    // the blank host.
    const std::string reply = client.exchange(request("POST", "/api/probe", probeBody(65537)));
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(reply, EndsWith("{\"error\":\"invalid request: http: request body too large\",\"ok\":false}\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    EXPECT_THAT(routes_.probe.calls, ::testing::IsEmpty());
}

// The decoder gets the first 65,536 bytes, however long the body says it is:
// one whole object there and more after it is not one object.
TEST_F(ServerTest, ObjectPaddedPastTheLimitIsNotOneObject) {
    startWithRouter();
    for (const std::size_t size : {std::size_t{65537}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        HttpClient client(port_);
        std::string body = R"({"host":"","port":1})";
        // The padding follows the closing brace here, unlike in probeBody. The object is therefore
        // complete after 20 bytes, and the message is about what comes after it and not about the
        // size.
        body.resize(size, ' ');
        const std::string reply = client.exchange(request("POST", "/api/probe", body));
        EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
        EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
        EXPECT_THAT(reply, EndsWith("{\"error\":\"request must contain one JSON object\",\"ok\":false}\n"));
        EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    }
    EXPECT_THAT(routes_.probe.calls, ::testing::IsEmpty());
}

TEST_F(ServerTest, ChunkedObjectPaddedPastTheLimitIsNotOneObject) {
    startWithRouter();
    HttpClient client(port_);
    std::string chunked = "POST /api/probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n{\"host\":\"\",\"port\":1}\r\n";
    // Chunk sizes are hexadecimal: 14 is the 20 bytes of the object and 2710 is 10,000. Seven such
    // pieces bring the body to 70,020 bytes, past 65,536, with no Content-Length to announce it.
    for (int i = 0; i < 7; ++i) chunked += "2710\r\n" + std::string(10000, '\n') + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string reply = client.exchange(chunked);
    EXPECT_THAT(reply, EndsWith("{\"error\":\"request must contain one JSON object\",\"ok\":false}\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
}

TEST_F(ServerTest, ChunkedBodyOverTheLimitIsRefusedAndClosed) {
    startWithRouter();
    HttpClient client(port_);
    std::string chunked = "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(10000, ' ');
    // Opens the host string and leaves it open: the spaces that follow are inside the string, and
    // the quote and brace that end it come after 70,009 bytes. At the limit there is no whole
    // object yet, so this is the size error and not the one for extra data.
    chunked += "9\r\n{\"host\":\"\r\n";
    for (int i = 0; i < 7; ++i) chunked += "2710\r\n" + piece + "\r\n";
    chunked += "2\r\n\"}\r\n0\r\n\r\n";
    const std::string reply = client.exchange(chunked);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(reply, EndsWith("{\"error\":\"invalid request: http: request body too large\",\"ok\":false}\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // A refused start must not have touched the relay.
    EXPECT_THAT(routes_.relay.calls, ::testing::IsEmpty());
}

TEST_F(ServerTest, RouteThatReadsNoBodyAnswersOverTheLimitThenCloses) {
    startWithRouter();
    HttpClient client(port_);
    // Far more than the server reads: it must take in the rest before it
    // closes, or the close resets the connection under the client's feet.
    const std::string reply = client.exchange(request("POST", "/api/stop", std::string(4 << 20, 'x')));
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // The stop was carried out in spite of the oversized body, and the relay's state was read
    // after it. Swapping the two calls would fail here.
    EXPECT_THAT(routes_.relay.calls, ::testing::ElementsAre("Stop", "Status"));
}

TEST_F(ServerTest, ExpectContinueGetsTheGoAhead) {
    startWithRouter();
    HttpClient client(port_);
    const std::string body = R"({"host":" ","port":1})";
    // Sends the headers alone. The body is held back until the interim reply has arrived, as a
    // client that asks for 100-continue does.
    client.send("POST /api/probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // Compared in full: the interim reply is a status line and a blank line, without fields. The
    // real reply follows once the body is sent.
    EXPECT_EQ(client.readReply(true), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(body);
    EXPECT_THAT(client.readReply(), EndsWith("{\"error\":\"enter a server address\",\"ok\":false}\n"));
}

TEST(OpenListenerTest, PortInUseIsAnErrorWithTheAddress) {
    asio::io_context io;
    // Port 0 lets the system choose a free port. This listener has to stay open until the second
    // attempt, which asks for the same port and must fail because of it.
    auto first = openListener(io.get_executor(), {asio::ip::address_v4::loopback(), 0});
    ASSERT_TRUE(first.ok());
    const auto port = first.value().local_endpoint().port();
    const auto second = openListener(io.get_executor(), {asio::ip::address_v4::loopback(), port});
    ASSERT_FALSE(second.ok());
    // Compares the start with the address in it and leaves the reason after it open.
    EXPECT_THAT(second.error().message(), StartsWith("listen tcp 127.0.0.1:" + std::to_string(port) + ": "));
}

TEST_F(ServerTest, KeepAliveServesRequestsInTurn) {
    startWithRouter();
    HttpClient client(port_);
    // Two pipelined requests in one write: two replies, in order.
    client.send(request("GET", "/nope") + request("POST", "/api/status"));
    EXPECT_THAT(client.readReply(), StartsWith("HTTP/1.1 404 Not Found\r\n"));
    // The wrong method on a known path is refused by the route, and neither this error nor the 404
    // before it ends the connection: the next request uses it again.
    EXPECT_THAT(client.readReply(), EndsWith("{\"error\":\"GET required\",\"ok\":false}\n"));
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerTest, ConnectionCloseIsHonoured) {
    startWithRouter();
    HttpClient client(port_);
    EXPECT_THAT(client.exchange(request("GET", "/api/status", {}, "Connection: close\r\n")),
                HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);

    // HTTP/1.0 closes after a reply unless the client asks for keep-alive, so this request needs
    // no Connection field to end the connection.
    HttpClient old(port_);
    const std::string reply = old.exchange("GET /api/status HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(old.waitForEnd(), HttpClient::End::Eof);
}

TEST_F(ServerTest, MethodsAreTakenAsSent) {
    startWithRouter();
    HttpClient client(port_);
    // Lower-case and unknown tokens reach the routes, which refuse them.
    EXPECT_THAT(client.exchange(request("post", "/api/probe", R"({"host":"a","port":1})")),
                EndsWith("{\"error\":\"POST required\",\"ok\":false}\n"));
    // HTTP methods are case-sensitive, so get is not GET and is refused like an unknown word.
    EXPECT_THAT(client.exchange(request("get", "/api/status")), EndsWith("{\"error\":\"GET required\",\"ok\":false}\n"));
    EXPECT_THAT(client.exchange(request("BREW", "/api/stop")), EndsWith("{\"error\":\"POST required\",\"ok\":false}\n"));
    // The refusals come before the routes do their work: neither the probe nor the relay was
    // called.
    EXPECT_TRUE(routes_.probe.calls.empty());
    EXPECT_TRUE(routes_.relay.calls.empty());
}

TEST_F(ServerTest, HeadSendsHeadersWithLengthButNoBody) {
    startWithRouter();
    HttpClient client(port_);
    // If any body followed the HEAD replies, the next reply would not start
    // where the client expects it.
    client.send(request("HEAD", "/") + request("HEAD", "/api/status") + request("GET", "/nope"));
    // Must read headers only: the reply announces the length of the page, but no body follows, and
    // waiting for one would swallow the replies behind it.
    const std::string pageHead = client.readReply(true);
    EXPECT_THAT(pageHead, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(pageHead, HasSubstr("\r\nContent-Length: " + std::to_string(page::document().size()) + "\r\n"));
    // The page accepts HEAD, but the status route insists on GET and refuses it.
    const std::string refused = client.readReply(true);
    EXPECT_THAT(refused, StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
    // The length of the body that is left out: {"error":"GET required","ok":false} is 35 bytes,
    // and the newline makes 36.
    EXPECT_THAT(refused, HasSubstr("\r\nContent-Length: 36\r\n"));
    EXPECT_THAT(refused, EndsWith("\r\n\r\n"));
    EXPECT_THAT(client.readReply(), StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

struct MalformedCase {
    const char* name;
    std::string request;
    // The status line that the reply has to begin with, including its line end.
    std::string expectedStart;
};

// Takes its parameter through WithParamInterface because ServerTest already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class MalformedRequestTest : public ServerTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequestTest, GetsPlainErrorAndClose) {
    startWithRouter();
    HttpClient client(port_);
    const std::string reply = client.exchange(GetParam().request);
    EXPECT_THAT(reply, StartsWith(GetParam().expectedStart));
    // Plain text, unlike the JSON errors of the API routes above.
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // The server is still there for the next client.
    HttpClient next(port_);
    EXPECT_THAT(next.exchange(request("GET", "/nope")), StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n";

// The rows fail at different stages: the request line, a header field, the meaning of
// Content-Length, and in BadChunk the body after a valid header, as zz is not a hexadecimal size.
// A header that is merely too big gets 431 instead of 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    ::testing::Values(
        MalformedCase{"NotHttp", "hello there\r\n\r\n", badRequest},
        MalformedCase{"BadVersion", "GET / HTTP/9.x\r\n\r\n", badRequest},
        MalformedCase{"FieldWithoutColon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", badRequest},
        MalformedCase{"BadContentLength", "POST /api/stop HTTP/1.1\r\nContent-Length: ten\r\n\r\n", badRequest},
        MalformedCase{"BadChunk", "POST /api/stop HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", badRequest},
        MalformedCase{"HeadersTooLarge", "GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
                      "HTTP/1.1 431 Request Header Fields Too Large\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Beast's fields hold a name or value of at most 65,533 bytes and throw on a
// longer one from inside the parser.
struct HugeFieldCase {
    const char* name;
    std::string field;
    // Also decides whether the test expects the connection to end: it does for anything but the
    // 200 line.
    std::string expectedStart;
};

class HugeFieldTest : public ServerTest, public ::testing::WithParamInterface<HugeFieldCase> {};

TEST_P(HugeFieldTest, IsAnsweredOrRefusedAndOtherConnectionsGoOn) {
    startWithRouter();
    // Opened before the huge field is sent and used again afterwards, to show that an exception in
    // one connection's parser does not end the others or the server.
    HttpClient other(port_);
    EXPECT_THAT(other.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));

    HttpClient client(port_);
    const std::string reply = client.exchange(request("GET", "/api/status", {}, GetParam().field + "\r\n"));
    EXPECT_THAT(reply, StartsWith(GetParam().expectedStart));
    // After a 200 the connection stays open, and waiting for its end would just use up the
    // client's time-out.
    if (GetParam().expectedStart != "HTTP/1.1 200 OK\r\n") {
        EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    }

    EXPECT_THAT(other.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    HttpClient next(port_);
    EXPECT_THAT(next.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

const std::string tooLargeFields = "HTTP/1.1 431 Request Header Fields Too Large\r\n";

// The limit holds for a single name or value: 65,533 bytes pass and 65,534 are refused. Four
// fields of 50,000 bytes pass together, although one cookie of the same 200,000 bytes is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HugeFieldTest,
    ::testing::Values(HugeFieldCase{"LongestValue", "X-Big: " + std::string(65533, 'a'), "HTTP/1.1 200 OK\r\n"},
                      HugeFieldCase{"ValueTooLong", "X-Big: " + std::string(65534, 'a'), tooLargeFields},
                      HugeFieldCase{"HugeCookie", "Cookie: " + std::string(200000, 'c'), tooLargeFields},
                      HugeFieldCase{"LongestName", std::string(65533, 'N') + ": v", "HTTP/1.1 200 OK\r\n"},
                      HugeFieldCase{"NameTooLong", std::string(65534, 'N') + ": v", tooLargeFields},
                      HugeFieldCase{"FourLargeFields",
                                    "A: " + std::string(50000, 'a') + "\r\nB: " + std::string(50000, 'b') +
                                        "\r\nC: " + std::string(50000, 'c') + "\r\nD: " + std::string(50000, 'd'),
                                    "HTTP/1.1 200 OK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, HugeTrailerFieldIsRefused) {
    startWithRouter();
    HttpClient client(port_);
    // The body is empty and ends with the 0 chunk, so the fault lies in the trailer field behind
    // it, whose 70,000 bytes are over the limit for one value.
    const std::string reply = client.exchange("POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                              "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: " +
                                              std::string(70000, 't') + "\r\n\r\n");
    EXPECT_THAT(reply, StartsWith(tooLargeFields));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // The trailer is read before the route runs, so no stop is recorded, unlike for the oversized
    // body above that the stop route ignores.
    EXPECT_THAT(routes_.relay.calls, ::testing::IsEmpty());
}

TEST_F(ServerTest, SlowHeadersAreCutOff) {
    startWithRouter({.headerTimeout = 200ms});
    HttpClient silent(port_);
    HttpClient partial(port_);
    partial.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1");
    // Two ways of being slow: this client has sent nothing at all, the other stops inside a field.
    // TimedOut would mean that the server still held the connection after the client's own 30
    // seconds.
    EXPECT_NE(silent.waitForEnd(), HttpClient::End::TimedOut);
    EXPECT_NE(partial.waitForEnd(), HttpClient::End::TimedOut);
    // waitForEnd returns Open when bytes arrive, which would pass the check above. The empty reply
    // rules that out: the connection was cut without an answer.
    EXPECT_EQ(partial.readReply(), "");
}

// A client that announces a body and never sends it is cut like a slow header,
// also after a 100 Continue for a body over the limit.
TEST_F(ServerTest, BodiesThatNeverArriveAreCutOff) {
    startWithRouter({.headerTimeout = 200ms});
    const std::string head = "POST /api/probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    HttpClient shortBody(port_);
    // Announces 20 bytes and sends 7, so the server is left waiting for 13 more.
    shortBody.send(head + "Content-Length: 20\r\n\r\n{\"host\"");
    HttpClient overLimit(port_);
    overLimit.send(head + "Expect: 100-continue\r\nContent-Length: 1000000\r\n\r\n");
    EXPECT_EQ(overLimit.readReply(true), "HTTP/1.1 100 Continue\r\n\r\n");
    for (HttpClient* client : {&shortBody, &overLimit}) {
        const auto end = client->waitForEnd();
        // Either way of closing will do. Open would mean that more reply bytes came, TimedOut that
        // the server went on waiting.
        EXPECT_TRUE(end == HttpClient::End::Eof || end == HttpClient::End::Reset);
    }
    EXPECT_THAT(routes_.relay.calls, ::testing::IsEmpty());
}

TEST_F(ServerTest, IdleKeepAliveConnectionHasNoHeaderTimeOut) {
    // Kept well below the pause that follows. A new connection that stays silent is cut by this
    // limit, as SlowHeadersAreCutOff shows, but one that has been served and waits for its next
    // request is not.
    startWithRouter({.headerTimeout = 100ms});
    HttpClient client(port_);
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    // Idle between requests for longer than the header time-out.
    std::this_thread::sleep_for(500ms);
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
}

// A handler that signals when it starts and answers after `delay`; it
// records whether it was cancelled instead.
struct SlowHandler {
    explicit SlowHandler(std::chrono::steady_clock::duration d) : delay(d) {}

    std::chrono::steady_clock::duration delay;
    // Can be set once, so an instance serves a single request: a second one would throw from
    // set_value.
    std::promise<void> entered;
    // Atomic because the handler writes these flags on the io thread while the test reads them on
    // its own.
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};

    Server::Handler handler() {
        // Captures this, so the object has to outlive the requests it serves. It is local to the
        // test, while TearDown runs after the test body, so a test has to call shutdown itself.
        return [this](const Request&, bool) -> asio::awaitable<Response> {
            entered.set_value();
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            try {
                co_await timer.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                cancelled = true;
                // Rethrown so that the coroutine ends here. Without it the code below would set
                // finished and answer a request that was cancelled.
                throw;
            }
            finished = true;
            co_return plainTextError(http::status::ok, "done");
        };
    }
};

TEST_F(ServerTest, RouteThatThrowsGetsA500AndOthersGoOn) {
    start([](const Request& req, bool) -> asio::awaitable<Response> {
        if (req.target() == "/throw") throw std::runtime_error("route fault");
        co_return plainTextError(http::status::ok, "fine");
    });
    // Stays connected throughout and is used again after the fault, which must close the faulty
    // connection and no other.
    HttpClient other(port_);
    EXPECT_THAT(other.exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), EndsWith("\r\n\r\nfine\n"));

    ::testing::internal::CaptureStderr();
    HttpClient client(port_);
    const std::string reply = client.exchange("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // The exception's text is looked for in the log on stderr. Fetching it also ends the capture.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(" control page error: route fault\n"));

    EXPECT_THAT(other.exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), EndsWith("\r\n\r\nfine\n"));
    HttpClient next(port_);
    EXPECT_THAT(next.exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), EndsWith("\r\n\r\nfine\n"));
}

TEST_F(ServerTest, ShutdownLetsRequestsInProgressFinish) {
    SlowHandler slow{300ms};
    start(slow.handler());
    HttpClient idle(port_);  // connected, never sends
    HttpClient busy(port_);
    busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits until the handler is running. Otherwise shutdown could arrive before the request was
    // read and close this connection as an idle one.
    slow.entered.get_future().wait();

    shutdown(30s);  // returns once the request is done: the limit only ends a failing test
    EXPECT_TRUE(slow.finished);
    // A connection without a request is closed and does not hold up the shutdown.
    EXPECT_EQ(idle.waitForEnd(), HttpClient::End::Eof);
    const std::string reply = busy.readReply();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
    // The request left keep-alive on, as HTTP/1.1 does by default, but a server that is shutting
    // down announces the close.
    EXPECT_THAT(reply, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_THAT(reply, EndsWith("\r\n\r\ndone\n"));
    EXPECT_EQ(busy.waitForEnd(), HttpClient::End::Eof);
    // The listener is gone, so connecting fails and the constructor throws.
    EXPECT_THROW(HttpClient late(port_), std::runtime_error);
}

TEST_F(ServerTest, ShutdownCutsRequestsThatOutlastTheLimit) {
    // An hour is far longer than the test runs, so the wait can end in time only by being
    // cancelled.
    SlowHandler stuck{std::chrono::hours(1)};
    start(stuck.handler());
    HttpClient busy(port_);
    busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    stuck.entered.get_future().wait();

    shutdown(100ms);
    EXPECT_NE(busy.waitForEnd(), HttpClient::End::TimedOut);
    thread_.join();  // the io_context runs out of work once the cancelled coroutine has ended
    // Read after the join, when the io thread has ended and the flags can no longer change. With
    // the thread joined, TearDown returns at once.
    EXPECT_TRUE(stuck.cancelled);
    EXPECT_FALSE(stuck.finished);
}

TEST_F(ServerTest, ShutdownClosesKeepAliveConnectionsBetweenRequests) {
    startWithRouter();
    HttpClient client(port_);
    EXPECT_THAT(client.exchange(request("GET", "/api/status")), StartsWith("HTTP/1.1 200 OK\r\n"));
    shutdown(2s);
    EXPECT_EQ(client.waitForEnd(), HttpClient::End::Eof);
    // Returns only when the io_context has no work left, so a coroutine still waiting on this
    // connection would hang the test here.
    thread_.join();
}

}  // namespace
}  // namespace velderhop::control::transport::test
