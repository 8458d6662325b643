#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "discovery/offline_message.hpp"
#include "relay/proxy.hpp"
#include "relay/read_deadline.hpp"
#include "relay/run.hpp"
#include "relay/udp_sockets.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using boost::asio::ip::udp;

namespace {

// Datagrams handled per wake-up before letting other tasks run.
constexpr int burstLimit = 64;

using Bytes = discovery::Bytes;

}  // namespace

// The LAN listener: answers discovery pings itself and feeds every other
// datagram to its console's session. It drains the socket without
// suspending while datagrams are waiting.
asio::awaitable<void> Proxy::clientLoop(RunPtr run) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(receiveBufferBytes);
    ReadDeadline deadline(executor_, config_.readDeadline);
    udp::socket& lan = *run->lan;

    for (;;) {
        {
            std::optional<AsyncMutex::Guard> lock;
            if (mu.try_lock()) lock.emplace(&mu);
            else lock.emplace(co_await mu.scoped());
            if (!serves(run)) co_return;
        }
        const auto waited = co_await deadline.waitReadable(lan);
        if (waited == asio::error::timed_out) {
            if (run->context.cancelled()) co_return;
            continue;
        }
        if (waited) {
            if (run->context.cancelled() || !lan.is_open()) co_return;
            logLine("LAN read error: " + Error::fromSystem(waited).message());
            continue;
        }
        for (int i = 0; i < burstLimit; ++i) {
            udp::endpoint sender;
            boost::system::error_code ec;
            const std::size_t n = lan.receive_from(asio::buffer(buffer.get(), receiveBufferBytes), sender, 0, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) {
                if (run->context.cancelled() || !lan.is_open()) co_return;
                logLine("LAN read error: " + Error::fromSystem(ec).message());
                break;
            }
            const discovery::ByteView datagram(buffer.get(), n);
            const bool ping = discovery::isDiscoveryPing(datagram);
            std::optional<Result<Bytes>> pong;
            std::optional<Result<SessionPtr>> session;
            {
                std::optional<AsyncMutex::Guard> lock;
                if (mu.try_lock()) lock.emplace(&mu);
                else lock.emplace(co_await mu.scoped());
                if (!serves(run)) co_return;
                if (ping) {
                    if (info) pong = discovery::buildPong(datagram, *info, motd, subMotd);
                } else {
                    session = getOrCreateSession(run, sender);
                }
            }
            if (ping) {
                if (pong && *pong && wouldBlock(trySend(lan, &sender, pong->value())))
                    co_await sendWhenWritable(lan, sender, std::move(pong->value()));
                continue;
            }
            if (!*session) {
                logLine("session error for " + endpointText(sender) + ": " + session->error().message());
                continue;
            }
            Session& s = *session->value();
            s.lastSeen.store(config_.now());
            auto sent = trySend(s.remoteConn, nullptr, datagram);
            if (wouldBlock(sent))
                sent = co_await sendWhenWritable(s.remoteConn, std::nullopt, {datagram.begin(), datagram.end()});
            if (sent)
                logLine("relay to remote error for " + endpointText(sender) + ": " + Error::fromSystem(sent).message());
        }
    }
}

}  // namespace velderhop::relay
