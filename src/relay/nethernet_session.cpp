#include "relay/nethernet_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "async/read_deadline.hpp"
#include "common/error.hpp"
#include "net/endpoint.hpp"
#include "net/udp_sockets.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// How an ICMP port-unreachable for an earlier datagram shows on a connected
// socket: refused on Linux, reset on Windows.
bool portUnreachable(const boost::system::error_code& ec) noexcept {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset;
}

}  // namespace

NetherNetSession::NetherNetSession(udp::socket lanSide, udp::socket upstream, asio::ip::address console,
                                   std::int64_t now)
    : SessionLife(now), lanSide_(std::move(lanSide)), upstream_(std::move(upstream)), console_(console), opened_(now) {}

asio::awaitable<void> NetherNetSession::forward(Run& run, net::ReceiveBatch& batch) {
    // Either direction's end closes both sockets, which ends the other.
    co_await (fromConsole(run, batch) && fromRemote(run, batch));
}

void NetherNetSession::close() noexcept {
    if (!claimClose()) return;
    net::closeSocket(lanSide_);
    net::closeSocket(upstream_);
}

udp::endpoint NetherNetSession::lanEndpoint() const {
    boost::system::error_code ec;
    auto ep = lanSide_.local_endpoint(ec);
    return ec ? udp::endpoint() : ep;
}

bool NetherNetSession::expiredAt(std::int64_t now, const RelayConfig& config) const noexcept {
    // Until the remote answers, the console's own checks do not keep it open.
    if (!answered.load()) return now - opened_ > config.unansweredIdleLimitNanos;
    return idleAt(now, config.idleLimitNanos, config.idleLimitNanos);
}

bool NetherNetSession::keepWaiting(const Run& run) const {
    return !run.context.cancelled() && !closed.load() && !expiredAt(run.config.idleNow(), run.config);
}

// The console's datagrams to the remote. Only the console's address may use
// this port; its last source port is where the replies go.
asio::awaitable<void> NetherNetSession::fromConsole(Run& run, net::ReceiveBatch& batch) {
    const RelayConfig& config = run.config;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(net::receiveBufferBytes);
    async::ReadDeadline deadline(lanSide_.get_executor(), config.readDeadline);
    net::DrainPolicy drain;
    for (bool open = true; open;) {
        udp::endpoint sender;
        const auto [waited, n] =
            co_await deadline.receiveFrom(lanSide_, asio::buffer(buffer.get(), net::receiveBufferBytes), sender);
        if (waited == asio::error::timed_out) {
            open = keepWaiting(run);
            continue;
        }
        if (waited) break;

        // Filled and sent on before any suspension: the batch is shared.
        batch.clear();
        batch.push({buffer.get(), n}, sender);
        boost::system::error_code readError;
        if (drain.due()) drain.found(batch.receive(lanSide_, readError) > 0);
        accepted_.clear();
        for (const net::Datagram& d : batch.datagrams()) {
            if (d.peer.address() != console_) continue;
            accepted_.push_back(d);
            consoleEndpoint_ = d.peer;
            consoleHeard_ = true;
        }
        if (accepted_.empty()) continue;
        lastSeen.store(config.idleNow());
        co_await net::sendAll(upstream_, accepted_, true, [&](std::size_t, const auto& ec) {
            run.logs.log("NetherNet relay to remote error", ec, net::logSubject(consoleEndpoint_), [&] {
                return "NetherNet relay to remote error for " + net::endpointText(consoleEndpoint_) + ": " +
                       Error::fromSystem(ec).message();
            });
            return true;
        });
        if (readError && !closed.load()) break;
    }
    close();
}

// The remote's datagrams back to the console.
asio::awaitable<void> NetherNetSession::fromRemote(Run& run, net::ReceiveBatch& batch) {
    const RelayConfig& config = run.config;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(net::receiveBufferBytes);
    async::ReadDeadline deadline(upstream_.get_executor(), config.readDeadline);
    net::DrainPolicy drain;
    for (bool open = true; open;) {
        const auto [waited, n] =
            co_await deadline.receive(upstream_, asio::buffer(buffer.get(), net::receiveBufferBytes));
        if (waited == asio::error::timed_out) {
            open = keepWaiting(run);
            continue;
        }
        // A port-unreachable from the remote before it listens is no reason to end.
        if (portUnreachable(waited)) continue;
        if (waited) break;
        answered.store(true);
        lastSeen.store(config.idleNow());
        // Nothing to answer until the console has sent from its port.
        if (!consoleHeard_) continue;

        batch.clear();
        batch.push({buffer.get(), n}, consoleEndpoint_);
        boost::system::error_code readError;
        if (drain.due()) drain.found(batch.receive(upstream_, readError) > 0);
        batch.addressAll(consoleEndpoint_);
        const udp::endpoint to = consoleEndpoint_;
        co_await net::sendAll(lanSide_, batch.datagrams(), false, [&](std::size_t, const auto& ec) {
            run.logs.log("NetherNet relay to console error", ec, net::logSubject(to), [&] {
                return "NetherNet relay to console error for " + net::endpointText(to) + ": " +
                       Error::fromSystem(ec).message();
            });
            return true;
        });
        if (readError && !portUnreachable(readError) && !closed.load()) break;
    }
    close();
}

}  // namespace velderhop::relay
