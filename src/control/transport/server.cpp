/*
 * Accepts TCP connections and runs one coroutine for each, all sharing a single State object. The
 * accept loop asks makeRoom before it lists and starts a connection, and the listed entry stays
 * until the coroutine's completion callback removes it. Shutdown works through the same list: it
 * sets the stopping flag, closes the listener and waits on a timer that the last removal cancels.
 * State has no locks, so the list, the phases and the flag rely on everything running on one
 * thread.
 */
#include "control/transport/server.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "async/task.hpp"
#include "common/log.hpp"
#include "control/transport/server_state.hpp"
#include "async/as_tuple.hpp"

namespace velderhop::control::transport {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using async::asTuple;

// Accept failures that pass (no descriptors or buffers for a moment, a client
// gone before its accept): serving goes on after a short pause.
bool isTransientAcceptError(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

// Lists the connection before its coroutine starts, so makeRoom and shutdown can already find it.
// Binding the slot is what lets a later emit on `cancel` reach the coroutine.
void spawnConnection(const std::shared_ptr<Server::State>& state, tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    state->connections.push_back(connection);
    asio::co_spawn(state->listener.get_executor(), serveConnection(state, connection),
                   asio::bind_cancellation_slot(connection->cancel.slot(),
                                                async::logEscaped("control page error",
                                                                  [state, connection] { state->remove(connection); })));
}

}  // namespace

Result<tcp::acceptor> openListener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
    tcp::acceptor listener(executor);
    boost::system::error_code ec;
    listener.open(endpoint.protocol(), ec);
    if (!ec) listener.bind(endpoint, ec);
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure for the
    // message below.
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        const std::string address = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
        return Error::wrap("listen tcp " + address, Error::fromSystem(ec));
    }
    return listener;
}

bool isQuietEnd(const boost::system::error_code& ec) {
    namespace http = boost::beast::http;
    return ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
           ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::broken_pipe || ec == asio::error::not_connected || ec == asio::error::shut_down ||
           ec == boost::beast::error::timeout;
}

bool Server::State::makeRoom() {
    using Phase = Connection::Phase;
    std::size_t open = 0;
    Connection* victim = nullptr;
    for (const auto& connection : connections) {
        // A connection closed to make room is still listed until its coroutine ends.
        if (!connection->stream.socket().is_open()) continue;
        ++open;
        if (connection->phase == Phase::serving) continue;
        // Pairs compare left to right and false sorts before true, so an idle connection goes
        // before a reading one whatever their ages. Idle since second 50 is chosen over reading
        // since second 10; of two idle ones, since 20 is chosen over since 50.
        const auto rank = [](const Connection& c) { return std::pair(c.phase != Phase::idle, c.since); };
        if (!victim || rank(*connection) < rank(*victim)) victim = connection.get();
    }
    if (open < limits.connections) return true;
    if (!victim) return false;
    // Closes only the socket. The entry leaves the list when its coroutine ends, so the list can
    // be longer than the cap for a while; the count above skips such entries.
    victim->stream.close();
    return true;
}

void Server::State::remove(const std::shared_ptr<Connection>& connection) {
    connections.remove(connection);
    // Wakes shutdown before its deadline. Without the cancel it would sleep the whole limit even
    // with nothing left to wait for.
    if (stopping && connections.empty()) drained.cancel();
}

Server::Server(tcp::acceptor listener, Handler handler, Limits limits)
    : state_(std::make_shared<State>(std::move(listener), std::move(handler), limits)) {}

tcp::endpoint Server::localEndpoint() const {
    boost::system::error_code ec;
    // On failure, such as a closed listener, this yields a default endpoint with port 0 instead of
    // throwing.
    return state_->listener.local_endpoint(ec);
}

asio::awaitable<void> Server::serve() {
    // Keeps State alive across suspensions even if the Server is destroyed. The copy is made when
    // the coroutine first runs, so the Server must exist until then.
    const auto state = state_;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::chrono::milliseconds backoff{0};
    for (;;) {
        auto [ec, socket] = co_await state->listener.async_accept(asTuple);
        // Tested before `ec`, because closing the listener fails the pending accept and that must
        // not be logged as an error.
        if (state->stopping) co_return;
        if (ec && isTransientAcceptError(ec)) {
            // The clamp lifts the initial 0 to 5 ms; repeated failures then give 10, 20 and so on
            // to 640, then stay at 1000. A successful accept resets it.
            backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
            pause.expires_after(backoff);
            co_await pause.async_wait(asTuple);
            continue;
        }
        if (ec) {
            logLine("control page error: " + Error::fromSystem(ec).message());
            co_return;
        }
        backoff = std::chrono::milliseconds(0);
        if (state->makeRoom()) {
            spawnConnection(state, std::move(socket));
        } else {
            // Every connection is serving a request: this one waits for none.
            boost::system::error_code ignored;
            socket.close(ignored);
        }
    }
}

asio::awaitable<void> Server::shutdown(Clock::duration limit) {
    const auto state = state_;
    const auto deadline = Clock::now() + limit;
    state->stopping = true;
    boost::system::error_code ec;
    state->listener.close(ec);

    for (const auto& connection : state->connections)
        if (connection->phase == Connection::Phase::idle) connection->stream.close();

    // Set once, before the loop, so waking early never extends the limit.
    state->drained.expires_at(deadline);
    while (!state->connections.empty() && Clock::now() < deadline) co_await state->drained.async_wait(asTuple);

    // Past the deadline: closing the socket does not end a coroutine that waits
    // on something else, such as a probe, so cancel each one as well.
    const std::vector<std::shared_ptr<Connection>> remaining(state->connections.begin(), state->connections.end());
    // Iterates over a copy because cancelling can end a coroutine and erase its entry from the
    // list; the copy also keeps each signal alive while it emits. These coroutines are not awaited
    // here.
    for (const auto& connection : remaining) {
        connection->stream.close();
        connection->cancel.emit(asio::cancellation_type::all);
    }
}

}  // namespace velderhop::control::transport
