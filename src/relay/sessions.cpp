#include <optional>
#include <vector>

#include "relay/datagram_batch.hpp"
#include "relay/periodic.hpp"
#include "relay/proxy.hpp"
#include "relay/read_deadline.hpp"
#include "relay/run.hpp"
#include "relay/udp_sockets.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using boost::asio::ip::udp;

// Called with mu held, by the LAN listener only.
Result<Proxy::SessionPtr> Proxy::getOrCreateSession(const RunPtr& run, const udp::endpoint& client) {
    if (auto found = sessions.find(client); found != sessions.end() && !found->second->closed.load())
        return found->second;
    if (!remote || !serves(run)) return Error("proxy is stopping");

    auto upstream = openUpstreamSocket(executor_, *remote, config_.socketBufferBytes);
    if (!upstream) return upstream.error();

    const std::int64_t now = config_.now();
    auto session = std::make_shared<Session>(client, std::move(upstream.value()), now);
    if (client.address().is_v4()) heard_.sessionOpened(client.address().to_v4().to_uint(), now);
    sessions.insert_or_assign(client, session);
    run->tasks.add(1);
    spawn(run, remoteLoop(run, session));
    return session;
}

// Carries the remote's replies back to the console from the LAN socket.
asio::awaitable<void> Proxy::remoteLoop(RunPtr run, SessionPtr session) {
    // The pending read writes here while other tasks run: this task's own.
    // Pages never written cost no memory, so a thousand sessions stay small.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(receiveBufferBytes);
    ReadDeadline deadline(executor_, config_.readDeadline);
    DrainPolicy drain;

    for (bool open = true; open;) {
        const auto [waited, n] =
            co_await deadline.receive(session->remoteConn, asio::buffer(buffer.get(), receiveBufferBytes));
        if (waited == asio::error::timed_out) {
            open = !run->context.cancelled() && !session->idleAt(config_.now(), config_.idleLimitNanos);
            continue;
        }
        if (waited) break;
        session->lastSeen.store(config_.now());

        std::shared_ptr<udp::socket> lan;
        {
            std::optional<AsyncMutex::Guard> lock;
            if (mu.try_lock()) lock.emplace(&mu);
            else lock.emplace(co_await mu.scoped());
            if (serves(run)) lan = listener;
        }
        if (!lan) break;
        open = co_await forwardReplies(*session, *lan, {buffer.get(), n}, drain);
    }

    session->close();
    auto lock = co_await mu.scoped();
    if (auto found = sessions.find(session->client); found != sessions.end() && found->second == session)
        sessions.erase(found);
}

// Sends the reply that woke the session's task to the console, together with
// the replies waiting behind it while the socket is busy. False when the
// session must end: a failed send, or a failed read of the waiting replies.
asio::awaitable<bool> Proxy::forwardReplies(Session& session, udp::socket& lan, std::span<const std::uint8_t> first,
                                            DrainPolicy& drain) {
    if (!drain.due()) {
        auto sent = trySend(lan, &session.client, first);
        if (wouldBlock(sent)) sent = co_await sendWhenWritable(lan, session.client, {first.begin(), first.end()});
        co_return !sent;
    }

    // Shared by every session: filled and sent on before any suspension.
    ReceiveBatch& batch = *sessionBatch_;
    batch.clear();
    batch.push(first, session.client);
    boost::system::error_code readError;
    const std::size_t more = batch.receive(session.remoteConn, readError);
    drain.found(more > 0);
    for (std::size_t i = 0; i < more; ++i) session.lastSeen.store(config_.now());
    batch.addressAll(session.client);

    bool sent = true;
    co_await sendAll(lan, batch.datagrams(), false, [&](std::size_t, const auto&) {
        sent = false;
        return false;
    });
    co_return sent && !readError;
}

// The idle reaper: closes sessions silent both ways for longer than the
// limit; each session's own task then removes its entry.
asio::awaitable<void> Proxy::cleanupLoop(RunPtr run) {
    Ticker ticker(executor_, config_.reaperPeriod);
    while (co_await ticker.tick(*run)) {
        const std::int64_t now = config_.now();
        std::vector<SessionPtr> idle;
        {
            auto lock = co_await mu.scoped();
            if (!serves(run)) co_return;
            for (const auto& [client, session] : sessions)
                if (session->idleAt(now, config_.idleLimitNanos)) idle.push_back(session);
        }
        for (auto& session : idle) session->close();
    }
}

}  // namespace velderhop::relay
