/*
 * Accepts connections in one coroutine and serves each in another, for a single request: read it,
 * record it, pick the configured reply, wait out its delay, write it and close. These coroutines
 * run on the one thread that runs io_, so the list of open connections and the stopping flag need
 * no lock. The configured replies and the recorded requests are shared with the test's threads and
 * are touched under mu_. The destructor ends every connection from the server's thread and then
 * joins it.
 */
#include "support/fake_signaling_server.hpp"
#include "async/as_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#ifdef VELDERHOP_FAKE_SIGNALING_TLS
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#endif

namespace velderhop::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using async::asTuple;
constexpr std::size_t oversizeBytes = 1024 * 1024;

// Turns a configured reply into the message to send; the oversize behaviours replace or add to
// what the test set. Silent never gets here, as answer() returns before it.
http::response<http::string_body> buildReply(const FakeSignalingServer::Reply& reply) {
    using Behaviour = FakeSignalingServer::Behaviour;
    http::response<http::string_body> message(static_cast<http::status>(reply.status), 11);
    message.set(http::field::content_type, reply.contentType);
    message.set(http::field::connection, "close");
    message.body() = reply.body;
    if (!reply.location.empty()) message.set(http::field::location, reply.location);
    if (reply.behaviour == Behaviour::OversizeLength || reply.behaviour == Behaviour::OversizeChunked)
        message.body() = std::string(oversizeBytes, 'x');
    // 100 distinct fields of 1024 bytes each make 102400 bytes of values, and the body stays as
    // configured.
    if (reply.behaviour == Behaviour::OversizeHeader)
        for (int i = 0; i < 100; ++i) message.insert("X-Fill-" + std::to_string(i), std::string(1024, 'h'));
    // Chunked framing must go without a Content-Length, which prepare_payload() would set from the
    // body's size.
    if (reply.behaviour == Behaviour::OversizeChunked) message.chunked(true);
    else message.prepare_payload();
    return message;
}

}  // namespace

// Lists a connection in open_ for as long as it is served.
class FakeSignalingServer::Registered {
public:
    // A list keeps at_ valid while other connections come and go, so each can erase its own entry
    // in any order.
    Registered(std::list<Open>& list, Open open) : list_(list), at_(list.insert(list.end(), open)) {}
    ~Registered() { list_.erase(at_); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    std::list<Open>& list_;
    std::list<Open>::iterator at_;
};

// Defined even without TLS, where it is empty: the unique_ptr to it needs a complete type to be
// destroyed.
struct FakeSignalingServer::Tls {
#ifdef VELDERHOP_FAKE_SIGNALING_TLS
    asio::ssl::context context{asio::ssl::context::tls_server};
#endif
};

FakeSignalingServer::FakeSignalingServer(std::optional<TlsFiles> tls, std::uint16_t port, const std::string& address)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), port)),
      port_(acceptor_.local_endpoint().port()) {
    if (tls) {
#ifdef VELDERHOP_FAKE_SIGNALING_TLS
        tls_ = std::make_unique<Tls>();
        tls_->context.use_certificate_chain_file(tls->certificateChain);
        tls_->context.use_private_key_file(tls->privateKey, asio::ssl::context::pem);
#else
        throw std::runtime_error("this build's fake signaling server has no TLS");
#endif
    }
    // Spawned before the thread starts, so that run() finds work and does not return at once. The
    // acceptor is already listening, so a client may connect as soon as the constructor returns.
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

FakeSignalingServer::~FakeSignalingServer() {
    // Every connection is ended on the server's own thread, which then runs
    // out of work: stopping the io_context instead would leave operations
    // pending for its teardown, and under wine a closed socket's pending
    // write never completes there (the teardown waits for ever).
    asio::post(io_, [this] {
        stopping_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Cancelling and closing only queue the completions; no coroutine resumes inside this
        // loop, so none erases its entry from open_ during the walk.
        for (const Open& open : open_) {
            open.timer->cancel();
            open.socket->cancel(ignored);
            open.socket->close(ignored);
        }
    });
    thread_.join();
}

void FakeSignalingServer::setJoinReply(Reply reply) {
    std::lock_guard lock(mu_);
    join_ = std::move(reply);
}

void FakeSignalingServer::setOfferReply(Reply reply) {
    std::lock_guard lock(mu_);
    offer_ = std::move(reply);
}

std::vector<FakeSignalingServer::Request> FakeSignalingServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

// Records the request, a 404 one too, before any reply goes out: a test that has its reply finds
// the request in requests(). The reply is a copy, so a later setter does not change one already
// waiting out its delay.
FakeSignalingServer::Reply FakeSignalingServer::replyFor(const Request& request) {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (request.method == "GET" && request.target == "/v1/join") return join_;
    // A prefix match: "/v1/join/42" gets the offer reply, "/v1/join" does not.
    if (request.method == "POST" && request.target.rfind("/v1/join/", 0) == 0) return offer_;
    return Reply{404, "text/plain", "not found", {}, Behaviour::Answer, {}};
}

asio::awaitable<void> FakeSignalingServer::accept() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(asTuple);
        // Closing the acceptor in the destructor ends the loop here.
        if (ec) co_return;
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> FakeSignalingServer::serve(tcp::socket socket) {
    // A connection accepted just before shutdown may start after the destructor's handler has
    // walked open_; nothing would end it then, so it leaves at once.
    if (stopping_) co_return;
#ifdef VELDERHOP_FAKE_SIGNALING_TLS
    if (tls_) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_->context);
        asio::steady_timer timer(io_);
        // Declared after the stream and the timer, so it is destroyed first and open_ never holds
        // pointers to dead objects. It also precedes the handshake, which a stalled client could
        // otherwise hold open through shutdown.
        const Registered registered(open_, {&stream.next_layer(), &timer});
        const auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asTuple);
        if (!ec) co_await answer(stream, timer);
        co_return;
    }
#endif
    asio::steady_timer timer(io_);
    const Registered registered(open_, {&socket, &timer});
    co_await answer(socket, timer);
}

template <class Stream>
asio::awaitable<void> FakeSignalingServer::answer(Stream& stream, asio::steady_timer& timer) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(oversizeBytes);
    // A malformed request, or a body over 1 MiB, closes the connection with no reply and no
    // record.
    if (const auto [ec, n] = co_await http::async_read(stream, buffer, parser, asTuple); ec) co_return;
    const auto& message = parser.get();
    const Request request{std::string(message.method_string()), std::string(message.target()),
                          std::string(message[http::field::content_type]), message.body()};
    const Reply reply = replyFor(request);

    if (reply.behaviour == Behaviour::Silent) {
        // A wait that never expires by itself; the destructor's cancel() ends it.
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asTuple);
        co_return;
    }
    timer.expires_after(reply.delay);
    // The result is ignored: if shutdown cut the delay short, the socket is closed too and the
    // write below just fails.
    co_await timer.async_wait(asTuple);
    auto out = buildReply(reply);
    co_await http::async_write(stream, out, asTuple);
}

}  // namespace velderhop::test
