#include <optional>
#include <vector>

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

    auto session = std::make_shared<Session>(client, std::move(upstream.value()), config_.now());
    sessions.insert_or_assign(client, session);
    run->tasks.add(1);
    spawn(run, remoteLoop(run, session));
    return session;
}

// Carries the remote's replies back to the console from the LAN socket.
asio::awaitable<void> Proxy::remoteLoop(RunPtr run, SessionPtr session) {
    ReadDeadline deadline(executor_, config_.readDeadline);
    const auto buffer = asio::buffer(sessionBuffer_.get(), receiveBufferBytes);

    for (bool open = true; open;) {
        const auto waited = co_await deadline.waitReadable(session->remoteConn);
        if (waited == asio::error::timed_out) {
            open = !run->context.cancelled() && !session->idleAt(config_.now(), config_.idleLimitNanos);
            continue;
        }
        if (waited) break;

        boost::system::error_code ec;
        const std::size_t n = session->remoteConn.receive(buffer, 0, ec);
        if (wouldBlock(ec)) continue;
        if (ec) break;
        session->lastSeen.store(config_.now());

        std::shared_ptr<udp::socket> lan;
        {
            std::optional<AsyncMutex::Guard> lock;
            if (mu.try_lock()) lock.emplace(&mu);
            else lock.emplace(co_await mu.scoped());
            if (serves(run)) lan = listener;
        }
        if (!lan) break;
        const std::span<const std::uint8_t> reply(sessionBuffer_.get(), n);
        auto sent = trySend(*lan, &session->client, reply);
        if (wouldBlock(sent)) sent = co_await sendWhenWritable(*lan, session->client, {reply.begin(), reply.end()});
        if (sent) break;
    }

    session->close();
    auto lock = co_await mu.scoped();
    if (auto found = sessions.find(session->client); found != sessions.end() && found->second == session)
        sessions.erase(found);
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
