// The signaling bridge of one console connection: the console's offer and
// trickled candidates in, one complete offer to the remote's HTTP signaling,
// the remote's answer back with our host candidate in place of its own.
#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "async/as_optional.hpp"
#include "nethernet/discovery_packet.hpp"
#include "nethernet/sdp.hpp"
#include "net/endpoint.hpp"
#include "net/udp_sockets.hpp"
#include "relay/nethernet_listener.hpp"
#include "signaling/join.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::steady_clock;

// The CONNECTERROR code that tells the console why its offer failed: the
// remote's silence, or anything else.
int connectErrorFor(const Error& failure) {
    // The match is on the exact text of the HTTP client's time-out error, read from root() and not
    // from the outer message. Any other wording becomes the generic code.
    return failure.root().message() == "i/o timeout" ? nethernet::connectErrorResponseTimeout
                                                     : nethernet::connectErrorGeneric;
}

// The address this PC uses to reach the console: the one its consoles can
// reach our host candidate at. A listener bound to one address uses that.
Result<asio::ip::address> localAddressTowards(const asio::any_io_executor& ex, const udp::endpoint& console,
                                              const asio::ip::address& bound) {
    if (!bound.is_unspecified()) return bound;
    // Connecting a UDP socket sends nothing; it only makes the system pick a route and with it a
    // source address, which local_endpoint then reads. Each step runs only when those before it
    // succeeded, and the probe is closed either way. On a PC with two network cards this gives the
    // address on the side that leads to the console.
    udp::socket probe(ex);
    boost::system::error_code ec;
    probe.open(udp::v4(), ec);
    if (!ec) probe.connect(console, ec);
    udp::endpoint local;
    if (!ec) local = probe.local_endpoint(ec);
    net::closeSocket(probe);
    if (ec) return Error::wrap("no route to the console", Error::fromSystem(ec));
    return local.address();
}

Result<udp::socket> bindConnectionSocket(const asio::any_io_executor& ex, const asio::ip::address& address,
                                         int bufferBytes) {
    // Port 0 lets the system choose a free port. connect() reads it back from the bound socket,
    // before moving the socket into the session, to advertise it.
    auto bound = net::bindLanSocket(ex, udp::endpoint(address, 0), bufferBytes);
    if (!bound) return bound.error();
    // The shared pointer is the LAN socket's form; a connection owns its own.
    udp::socket socket(std::move(*bound.value()));
    return socket;
}

}  // namespace

asio::awaitable<void> NetherNetListener::bridge(RunPtr run, ConnectionPtr connection) {
    // Keeps the listener alive while this coroutine is suspended, as later steps use its members.
    // The run and connection pointers are held by value for the same reason: collectCandidates and
    // connect only take references.
    auto self = shared_from_this();
    if (co_await collectCandidates(*run, *connection)) {
        std::string answer;
        auto session = co_await connect(*run, *connection, answer);
        if (session) co_await session.value()->forward(*run, batch_);
    }
    // The key may have passed to a newer connection, so the entry is erased only while it still
    // points at this one.
    if (auto found = connections_.find(connection->key); found != connections_.end() && found->second == connection)
        connections_.erase(found);
}

// Waits until the console's candidates pause, within the overall limit.
// False when the connection or the run ended meanwhile.
asio::awaitable<bool> NetherNetListener::collectCandidates(Run& run, Connection& connection) {
    const auto started = Clock::now();
    for (;;) {
        if (closed_ || run.context.cancelled() || !connection.collecting) co_return false;
        const auto last = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(connection.lastSignal)));
        // A later lastSignal moves the quiet deadline on, but never past the overall limit. With a
        // quiet time of 200 ms and a limit of 2000 ms, a last signal at 500 ms ends the wait at
        // 700 ms, and one at 1900 ms ends it at 2000 ms, not 2100.
        const auto until = std::min(last + std::chrono::duration_cast<Clock::duration>(config_.candidateQuiet),
                                    started + std::chrono::duration_cast<Clock::duration>(config_.candidateWaitLimit));
        if (Clock::now() >= until) break;
        connection.wake.expires_at(until);
        // Expiry and an early cancel are treated alike: the error code is dropped, and the loop
        // checks for a stop and works out the deadline afresh.
        co_await connection.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    connection.collecting = false;
    co_return true;
}

// POSTs the complete offer, opens the connection's sockets and answers the
// console. A failure is logged and answered with CONNECTERROR.
asio::awaitable<Result<std::shared_ptr<NetherNetSession>>> NetherNetListener::connect(Run& run, Connection& connection,
                                                                                     std::string& answer) {
    const udp::endpoint console = connection.console;
    const auto fail = [&](const std::string& what, const Error& cause) -> Error {
        logLine("NetherNet connection from " + net::endpointText(console) + " failed: " + what + ": " +
                cause.message());
        refuse(connection.key, console, connectErrorFor(cause));
        return Error::wrap(what, cause);
    };

    auto offer = nethernet::addCandidates(connection.offer, connection.candidates);
    if (!offer) co_return fail("unusable offer", offer.error());
    if (!signalingBase_) co_return fail("no signaling", Error("the remote's signaling is unknown"));

    auto posted = co_await (async::asOptional(signaling::postOffer(*signalingBase_, connection.key.first,
                                                          std::move(offer.value()), config_.offerTimeout)) ||
                            run.context.wait());
    if (posted.index() == 1 || closed_ || run.context.cancelled()) co_return Error("stopped");
    auto& reply = *std::get<0>(posted);
    if (!reply) co_return fail("the remote did not answer the offer", reply.error());
    answer = std::move(reply.value());

    auto picked = nethernet::pickRemoteCandidate(answer, remoteAddress_.to_string());
    if (!picked) co_return fail("no usable candidate in the remote's answer", picked.error());
    boost::system::error_code ec;
    const auto remoteAddress = asio::ip::make_address_v4(picked.value().address, ec);
    if (ec) co_return fail("no usable candidate in the remote's answer", Error::fromSystem(ec));
    const udp::endpoint remote(remoteAddress, picked.value().port);

    auto ufrag = nethernet::iceUfrag(answer);
    if (!ufrag) co_return fail("unusable answer", ufrag.error());
    const auto executor = socket_->get_executor();
    auto local = localAddressTowards(executor, console, config_.netherNetEndpoint.address());
    if (!local) co_return fail("cannot open the connection", local.error());
    auto lanSide = bindConnectionSocket(executor, config_.netherNetEndpoint.address(), config_.socketBufferBytes);
    if (!lanSide) co_return fail("cannot open the connection", lanSide.error());
    auto upstream = net::openUpstreamSocket(executor, remote, config_.socketBufferBytes);
    if (!upstream) co_return fail("cannot open the connection to the remote", upstream.error());

    nethernet::HostCandidate ours;
    ours.address = local.value().to_string();
    ours.port = lanSide.value().local_endpoint(ec).port();
    ours.ufrag = ufrag.value();
    const std::string candidate = nethernet::formatHostCandidate(ours);
    auto rewritten = nethernet::replaceCandidates(answer, candidate);
    if (!rewritten) co_return fail("unusable answer", rewritten.error());
    // Encoded before the session exists: an answer that no datagram can carry
    // gets the console a CONNECTERROR, not silence.
    auto response = encodeSignal(connection, nethernet::SignalType::connectResponse, std::move(rewritten.value()));
    if (!response) co_return fail("the remote's answer does not fit a LAN datagram", response.error());

    auto session = std::make_shared<NetherNetSession>(std::move(lanSide.value()), std::move(upstream.value()),
                                                      console.address(), config_.idleNow());
    connection.session = session;
    // Inline and trickled both, as a LAN host sends its candidates.
    sendPacket(connection.console, response.value());
    sendSignal(connection, nethernet::SignalType::candidateAdd, candidate);
    logLine("NetherNet connection from " + net::endpointText(console) + " -> " + net::endpointText(remote) + " via " +
            ours.address + ":" + std::to_string(ours.port));
    co_return session;
}

Result<nethernet::Bytes> NetherNetListener::encodeSignal(const Connection& connection, nethernet::SignalType type,
                                                         std::string data) const {
    // The two halves of the key go to different layers: the second into the signal, the first into
    // the discovery message around it.
    const nethernet::Signal signal{type, connection.key.second, std::move(data)};
    return nethernet::encodeDiscoveryPacket(
        {networkId_, nethernet::DiscoveryMessage{connection.key.first, nethernet::formatSignal(signal)}});
}

void NetherNetListener::sendSignal(const Connection& connection, nethernet::SignalType type, std::string data) {
    auto packet = encodeSignal(connection, type, std::move(data));
    // The caller is not told of this failure, which is why connect() encodes its answer itself and
    // can still refuse the console.
    if (!packet) {
        logLine("NetherNet signal for " + net::endpointText(connection.console) +
                " not sent: " + packet.error().message());
        return;
    }
    sendPacket(connection.console, packet.value());
}

void NetherNetListener::sendPacket(const udp::endpoint& console, const nethernet::Bytes& packet) {
    if (const auto ec = net::trySend(*socket_, &console, packet))
        logRepeats_.log("NetherNet signal send error", ec, net::logSubject(console), [&] {
            return "NetherNet signal for " + net::endpointText(console) +
                   " not sent: " + Error::fromSystem(ec).message();
        });
}

void NetherNetListener::refuse(const Key& key, const udp::endpoint& console, int code) {
    // A temporary connection that only carries the key and address needed for sending. It is not
    // put into connections_, so a refusal leaves that table as it is.
    Connection stand(socket_->get_executor(), key, console);
    sendSignal(stand, nethernet::SignalType::connectError, std::to_string(code));
}

}  // namespace velderhop::relay
