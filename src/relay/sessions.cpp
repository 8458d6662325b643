/*
 * Finds or creates the session for a client endpoint and starts the coroutine that relays its
 * replies. A new session first takes a slot in the run's caps, then opens its upstream socket,
 * then enters the map. The caps count by address while the map is keyed by address and port, so
 * one address can hold several sessions.
 */
#include "relay/sessions.hpp"

#include "net/udp_sockets.hpp"

namespace velderhop::relay {

using boost::asio::ip::udp;

SessionTable::SessionTable(std::shared_ptr<udp::socket> lan) : lan_(std::move(lan)) {}

Result<SessionTable::SessionPtr> SessionTable::getOrCreate(const RunPtr& run, const udp::endpoint& client) {
    if (auto found = map_.findOpen(client)) return found;
    if (!run->serving()) return Error("proxy is stopping");

    const std::uint32_t key = SessionCaps::keyOf(client.address());
    // A refusal is logged like any failure, so a flood of source ports
    // becomes one line and its summary.
    switch (run->sessionCaps.admit(key)) {
        case SessionCaps::Verdict::admitted: break;
        case SessionCaps::Verdict::addressFull:
            ++run->dropped.sessionCapped;
            return Error("too many sessions from one address");
        case SessionCaps::Verdict::totalFull:
            ++run->dropped.sessionCapped;
            return Error("too many sessions");
    }
    auto upstream = net::openUpstreamSocket(run->executor, run->remote, run->config.socketBufferBytes);
    if (!upstream) {
        // No session exists yet to give back the slot that admit took, so it is released here.
        run->sessionCaps.release(key);
        return upstream.error();
    }

    auto session = std::make_shared<Session>(client, std::move(upstream.value()), run->config.idleNow());
    if (client.address().is_v4()) run->heard.sessionOpened(client.address().to_v4().to_uint(), run->config.now());
    // This replaces a closed session still held under the same key. remove() compares pointers, so
    // the old session's task cannot erase the new entry.
    map_.put(client, session);
    run->spawn(Session::relayReplies(session, run, shared_from_this()));
    return session;
}

void SessionTable::addOpenAddresses(std::unordered_set<std::uint32_t>& into) const {
    for (const auto& [client, session] : map_)
        if (client.address().is_v4() && !session->closed.load()) into.insert(client.address().to_v4().to_uint());
}

}  // namespace velderhop::relay
