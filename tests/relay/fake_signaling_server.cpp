/*
 * Runs a small HTTP server on its own thread and keeps every request it could read, for tests to
 * inspect. One coroutine accepts connections and spawns another for each, which reads a single
 * request, records it, picks the reply by method and target, and closes. The canned replies and
 * the recorded requests are shared with the test's thread under one mutex, and a condition
 * variable wakes a test that waits for offers.
 */
#include "relay/fake_signaling_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace velderhop::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

FakeSignalingServer::FakeSignalingServer(std::uint16_t port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port)),
      port_(acceptor_.local_endpoint().port()) {
    // Spawned before the thread starts, so run() finds work and does not return at once.
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

FakeSignalingServer::~FakeSignalingServer() {
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    // Makes run() return although an accept or a connection may still be pending; the join must
    // finish before the members those coroutines use are destroyed.
    io_.stop();
    thread_.join();
}

void FakeSignalingServer::setJoin(unsigned status, std::string body) {
    std::lock_guard lock(mu_);
    joinStatus_ = status;
    joinBody_ = std::move(body);
}

void FakeSignalingServer::setAnswer(unsigned status, std::string body) {
    std::lock_guard lock(mu_);
    answerStatus_ = status;
    answerBody_ = std::move(body);
}

std::vector<FakeSignalingServer::Request> FakeSignalingServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<FakeSignalingServer::Request> FakeSignalingServer::offers() const {
    std::vector<Request> out;
    // Filters the copy that requests() returns, so no lock is taken here; mu_ is not recursive.
    for (auto& r : requests())
        if (r.method == "POST") out.push_back(r);
    return out;
}

bool FakeSignalingServer::waitForOffers(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, limit, [&] {
        std::size_t n = 0;
        // Counts every recorded POST since construction, so offers that came before the call count
        // too, as do POSTs answered with 404.
        for (const auto& r : requests_) n += r.method == "POST";
        return n >= count;
    });
}

asio::awaitable<void> FakeSignalingServer::serve() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(io_, answer(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> FakeSignalingServer::answer(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;

    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(false);
    {
        // The lock ends with this block: held across the co_await below, it would block the test's
        // thread during the write.
        std::lock_guard lock(mu_);
        // Recorded before the reply is sent, so a client that has its answer can already be found
        // in requests().
        requests_.push_back({std::string(req.method_string()), std::string(req.target()),
                             std::string(req[http::field::content_type]), req.body()});
        const bool join = req.method() == http::verb::get && req.target() == "/v1/join";
        const bool offer = req.method() == http::verb::post && req.target().starts_with("/v1/join/");
        if (join) {
            res.result(joinStatus_);
            res.set(http::field::content_type, "application/json");
            res.body() = joinBody_;
        } else if (offer) {
            res.result(answerStatus_);
            res.set(http::field::content_type, "application/sdp");
            res.body() = answerBody_;
        } else {
            res.result(http::status::not_found);
        }
    }
    arrived_.notify_all();
    // Sets Content-Length from the body, so it must follow the choice of reply.
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace velderhop::test
