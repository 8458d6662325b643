#include "relay/session.hpp"

#include <boost/asio/buffer.hpp>

#include "async/read_deadline.hpp"
#include "net/udp_sockets.hpp"
#include "relay/sessions.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using boost::asio::ip::udp;

void Session::close() {
    if (!claimClose()) return;
    boost::system::error_code ignored;
    remoteConn.cancel(ignored);
    remoteConn.close(ignored);
}

asio::awaitable<void> Session::relayReplies(std::shared_ptr<Session> self, RunPtr run,
                                            std::shared_ptr<SessionTable> table) {
    // The pending read writes here while other tasks run: this task's own.
    // Pages never written cost no memory, so a thousand sessions stay small.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(net::receiveBufferBytes);
    async::ReadDeadline deadline(run->executor, run->config.readDeadline);
    net::DrainPolicy drain;
    Session& session = *self;

    for (bool open = true; open;) {
        const auto [waited, n] =
            co_await deadline.receive(session.remoteConn, asio::buffer(buffer.get(), net::receiveBufferBytes));
        if (waited == asio::error::timed_out) {
            open = !run->context.cancelled() &&
                   !session.idleAt(run->config.idleNow(), run->config.idleLimitNanos,
                                   run->config.unansweredIdleLimitNanos);
            continue;
        }
        if (waited) break;
        session.lastSeen.store(run->config.idleNow());
        session.answered.store(true);

        {
            auto lock = run->mu.tryScoped();
            if (!lock) lock.emplace(co_await run->mu.scoped());
            if (!run->serving()) break;
        }
        open = co_await session.forwardReplies(*run, *table, {buffer.get(), n}, drain);
    }

    session.close();
    auto lock = co_await run->mu.scoped();
    table->remove(session);
    run->sessionCaps.release(SessionCaps::keyOf(session.client.address()));
}

// Sends the reply that woke the session's task to the console, together with
// the replies waiting behind it while the socket is busy. False when the
// session must end: a failed send, or a failed read of the waiting replies.
asio::awaitable<bool> Session::forwardReplies(const Run& run, SessionTable& table, std::span<const std::uint8_t> first,
                                              net::DrainPolicy& drain) {
    udp::socket& lan = table.lan();
    if (!drain.due()) {
        auto sent = net::trySend(lan, &client, first);
        if (net::wouldBlock(sent)) sent = co_await net::sendWhenWritable(lan, client, {first.begin(), first.end()});
        co_return !sent;
    }

    // Shared by every session of the table: filled and sent on before any
    // suspension.
    net::ReceiveBatch& batch = table.replyBatch();
    batch.clear();
    batch.push(first, client);
    boost::system::error_code readError;
    const std::size_t more = batch.receive(remoteConn, readError);
    drain.found(more > 0);
    for (std::size_t i = 0; i < more; ++i) lastSeen.store(run.config.idleNow());
    batch.addressAll(client);

    bool sent = true;
    co_await net::sendAll(lan, batch.datagrams(), false, [&](std::size_t, const auto&) {
        sent = false;
        return false;
    });
    co_return sent && !readError;
}

}  // namespace velderhop::relay
