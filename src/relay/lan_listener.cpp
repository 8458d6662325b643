#include "relay/lan_listener.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "async/read_deadline.hpp"
#include "common/log.hpp"
#include "discovery/offline_message.hpp"
#include "net/datagram_batch.hpp"
#include "net/address_rate_limit.hpp"
#include "net/endpoint.hpp"
#include "net/source_rule.hpp"
#include "net/udp_sockets.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using net::Datagram;

namespace {

using Bytes = discovery::Bytes;

// The pong for the current description, built once and patched per ping: a
// pong differs from one ping to the next only in bytes 1..8, the ping's time.
class PongCache {
public:
    // The pong that answers `ping`, or null when none can be built.
    const Bytes* answer(discovery::ByteView ping, const discovery::RemoteInfoPtr& info, const std::string& motd,
                        const std::string& subMotd) {
        if (info != info_ || motd != motd_ || subMotd != subMotd_) rebuild(ping, info, motd, subMotd);
        if (!pong_) return nullptr;
        std::copy(ping.begin() + 1, ping.begin() + 9, pong_->begin() + 1);
        return &*pong_;
    }

private:
    void rebuild(discovery::ByteView ping, const discovery::RemoteInfoPtr& info, const std::string& motd,
                 const std::string& subMotd) {
        auto built = discovery::buildPong(ping, *info, motd, subMotd);
        pong_ = built ? std::optional<Bytes>(std::move(built.value())) : std::nullopt;
        info_ = info;
        motd_ = motd;
        subMotd_ = subMotd;
    }

    // Held, not just compared by address: a re-probe's new description can
    // never be mistaken for a freed one at the same address.
    discovery::RemoteInfoPtr info_;
    std::string motd_;
    std::string subMotd_;
    std::optional<Bytes> pong_;  // empty when buildPong failed for this description
};

struct Relayed {
    std::shared_ptr<Session> session;
    const Datagram* datagram;
};

struct SessionFailure {
    udp::endpoint client;
    Error error;
};

}  // namespace

// What one pass of the LAN listener works on. The task owns it, so a pass
// may suspend (on the lock, on a full send buffer) without losing its data.
struct LanListener::Pass {
    static constexpr std::size_t capacity = net::ReceiveBatch::capacity;

    explicit Pass(const RelayConfig& config)
        : pongRate({config.pongsPerSecondPerAddress, config.pongsPerSecond}) {}

    net::ReceiveBatch batch;
    PongCache pongCache;
    net::AddressRateLimit pongRate;
    std::array<Bytes, capacity> pongBytes;
    std::vector<Datagram> pongs;
    std::vector<Relayed> relayed;
    std::vector<SessionFailure> failures;
    std::vector<Datagram> upstream;
};

LanListener::LanListener(std::shared_ptr<udp::socket> socket)
    : socket_(socket), sessions_(std::make_shared<SessionTable>(std::move(socket))) {}

asio::awaitable<void> LanListener::listen(RunPtr run) { return receive(shared_from_this(), std::move(run)); }

void LanListener::close() {
    net::closeSocket(*socket_);
    for (auto& session : sessions_->table().takeAll()) session->close();
}

std::optional<udp::endpoint> LanListener::localEndpoint() const {
    boost::system::error_code ec;
    auto ep = socket_->local_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

// After a wake-up the listener also takes what else is waiting in one read
// while the socket is busy.
asio::awaitable<void> LanListener::receive(std::shared_ptr<LanListener> self, RunPtr run) {
    // The pending read writes here while other tasks run: this task's own.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(net::receiveBufferBytes);
    auto pass = std::make_unique<Pass>(run->config);
    async::ReadDeadline deadline(run->executor, run->config.readDeadline);
    net::DrainPolicy drain;
    udp::socket& lan = *self->socket_;

    for (;;) {
        {
            auto lock = run->mu.tryScoped();
            if (!lock) lock.emplace(co_await run->mu.scoped());
            if (!run->serving()) co_return;
        }
        udp::endpoint sender;
        const auto [waited, n] =
            co_await deadline.receiveFrom(lan, asio::buffer(buffer.get(), net::receiveBufferBytes), sender);
        if (waited == asio::error::timed_out) {
            if (run->context.cancelled()) co_return;
            continue;
        }
        if (waited) {
            if (run->context.cancelled() || !lan.is_open()) co_return;
            run->logs.log("LAN read error", waited, 0,
                            [failure = waited] { return "LAN read error: " + Error::fromSystem(failure).message(); });
            continue;
        }

        pass->batch.clear();
        pass->batch.push({buffer.get(), n}, sender);
        boost::system::error_code drained;
        if (drain.due()) drain.found(pass->batch.receive(lan, drained) > 0);
        if (!co_await self->handlePass(run, *pass)) co_return;
        if (drained) {
            if (run->context.cancelled() || !lan.is_open()) co_return;
            run->logs.log("LAN read error", drained, 0,
                            [&] { return "LAN read error: " + Error::fromSystem(drained).message(); });
        }
    }
}

// Sorts the pass's datagrams under one hold of the run's lock (pongs from the
// cache, sessions looked up or made), then sends outside it. False once the
// proxy no longer serves the run.
asio::awaitable<bool> LanListener::handlePass(const RunPtr& run, Pass& pass) {
    pass.pongs.clear();
    pass.relayed.clear();
    pass.failures.clear();
    {
        auto lock = run->mu.tryScoped();
        if (!lock) lock.emplace(co_await run->mu.scoped());
        if (!run->serving()) co_return false;
        const Description& description = run->description;
        std::optional<std::int64_t> now;  // read once per pass, and only when a ping is answered
        std::optional<std::int64_t> rateNow;
        for (const Datagram& d : pass.batch.datagrams()) {
            if (!net::isLocalSource(d.peer.address())) {
                ++run->dropped.notLocal;
                run->logs.log("not a local source", "dropped", net::logSubject(d.peer), [&] {
                    return "dropped a datagram from " + net::endpointText(d.peer) + ": not a local network address";
                });
                continue;
            }
            if (discovery::isDiscoveryPing(d.data)) {
                // A NetherNet-only remote cannot be joined over RakNet: no entry.
                const Bytes* pong = description.info && run->rakNet
                                        ? pass.pongCache.answer(d.data, description.info, description.motd,
                                                                description.subMotd)
                                        : nullptr;
                if (!pong) continue;
                if (!rateNow) rateNow = run->config.idleNow();
                if (!pass.pongRate.allow(SessionCaps::keyOf(d.peer.address()), *rateNow)) {
                    ++run->dropped.pongLimited;
                    run->logs.log("pong rate", "limited", net::logSubject(d.peer), [&] {
                        return "unanswered ping from " + net::endpointText(d.peer) + ": too many pings";
                    });
                    continue;
                }
                if (!now) now = run->config.now();
                if (d.peer.address().is_v4()) run->heard.pinged(d.peer.address().to_v4().to_uint(), *now);
                Bytes& copy = pass.pongBytes[pass.pongs.size()];
                copy = *pong;
                pass.pongs.push_back({copy, d.peer});
                continue;
            }
            auto session = sessions_->getOrCreate(run, d.peer);
            if (session) pass.relayed.push_back({std::move(session.value()), &d});
            else pass.failures.push_back({d.peer, std::move(session.error())});
        }
    }
    for (const auto& f : pass.failures)
        run->logs.log("session error", f.error.message(), net::logSubject(f.client),
                      [&] { return "session error for " + net::endpointText(f.client) + ": " + f.error.message(); });
    // A pong that cannot be sent is dropped; the console pings again.
    if (!pass.pongs.empty())
        co_await net::sendAll(*socket_, pass.pongs, false, [](std::size_t, const auto&) { return true; });
    co_await relayToRemote(*run, pass);
    co_return true;
}

// Writes each session's datagrams of the pass to its upstream socket, in
// their order, in one call per session.
asio::awaitable<void> LanListener::relayToRemote(const Run& run, Pass& pass) {
    for (std::size_t i = 0; i < pass.relayed.size(); ++i) {
        const std::shared_ptr<Session> session = pass.relayed[i].session;
        if (!session) continue;  // sent with an earlier datagram of its console
        pass.upstream.clear();
        for (std::size_t j = i; j < pass.relayed.size(); ++j) {
            if (pass.relayed[j].session != session) continue;
            session->lastSeen.store(run.config.idleNow());
            pass.upstream.push_back(*pass.relayed[j].datagram);
            pass.relayed[j].session.reset();
        }
        co_await net::sendAll(session->remoteConn, pass.upstream, true, [&](std::size_t, const auto& ec) {
            run.logs.log("relay to remote error", ec, net::logSubject(session->client), [&] {
                return "relay to remote error for " + net::endpointText(session->client) + ": " +
                       Error::fromSystem(ec).message();
            });
            return true;
        });
    }
}

}  // namespace velderhop::relay
