/*
 * Runs the LAN discovery port for a NetherNet remote: it answers discovery requests from a
 * prepared packet and turns consoles' signals into tracked connections. The order is open, then
 * describe to fill the answer, then listen, whose loop passes each datagram through handle.
 * Requests go to answerDiscovery and signals to handleSignal, where a new offer becomes a map
 * entry and a spawned bridge task. Discovery answers and refusals draw on one shared send budget.
 * Closing sets a flag that the read loop checks and ends the sessions and timers still held.
 */
#include "relay/nethernet_listener.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "discovery/offline_message.hpp"
#include "nethernet/discovery_packet.hpp"
#include "nethernet/lan_advert.hpp"
#include "nethernet/sdp.hpp"
#include "net/source_rule.hpp"
#include "net/endpoint.hpp"
#include "net/udp_sockets.hpp"
#include "relay/session_caps.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

namespace {

std::string randomNonce() {
    std::array<std::uint8_t, nethernet::advertNonceBytes> random{};
    for (std::size_t i = 0; i < random.size(); i += 8) {
        const std::uint64_t r = discovery::randomGUID();
        // Each call yields eight bytes, lowest first, and the second bound cuts the last group
        // short. An array of 20 bytes would take three calls, the third filling only indexes 16 to
        // 19.
        for (std::size_t j = 0; j < 8 && i + j < random.size(); ++j)
            random[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    return nethernet::advertNonce(random);
}

}  // namespace

// The config and the log are kept by reference, so both must outlive the listener. The network id
// and nonce are drawn once, so they stay the same however often describe rebuilds the answer.
NetherNetListener::NetherNetListener(const RelayConfig& config, LogRepeats& logRepeats)
    : config_(config),
      logRepeats_(logRepeats),
      networkId_(discovery::randomGUID()),
      nonce_(randomNonce()),
      answerRate_({config.pongsPerSecondPerAddress, NetherNetLimits::answersPerSecond}) {}

// An empty Status means success. This must succeed before listen, which uses the socket without
// checking for null.
Status NetherNetListener::open(const asio::any_io_executor& executor) {
    auto socket = net::bindLanSocket(executor, config_.netherNetEndpoint, config_.socketBufferBytes);
    if (!socket)
        return Error::wrap("cannot use UDP " + std::to_string(config_.netherNetEndpoint.port()) + " on this PC",
                           socket.error());
    socket_ = std::move(socket.value());
    return std::nullopt;
}

void NetherNetListener::close() {
    if (closed_) return;
    // Set before the socket is closed, so that the read this aborts finds the flag and ends
    // quietly. It also makes a second close do nothing.
    closed_ = true;
    if (socket_) net::closeSocket(*socket_);
    for (auto& [key, connection] : connections_) {
        if (connection->session) connection->session->close();
        // Ends a pending wait on the timer; a connection still in signaling has no session to
        // close.
        connection->wake.cancel();
    }
}

void NetherNetListener::setRemote(signaling::BaseUrl base, asio::ip::address resolved) {
    signalingBase_ = std::move(base);
    remoteAddress_ = resolved;
}

void NetherNetListener::describe(const nethernet::JoinInfo& join, const std::string& lanName,
                                 const std::string& lanSubtitle) {
    auto data = nethernet::encodeServerData(nethernet::lanServerData(join, lanName, lanSubtitle, nonce_));
    Result<nethernet::Bytes> packet = data ? nethernet::encodeDiscoveryPacket(
                                                 {networkId_, nethernet::DiscoveryResponse{std::move(data.value())}})
                                           : Result<nethernet::Bytes>(data.error());
    // A failure in either encoding step lands here. The old answer is cleared too, so discovery
    // goes silent and does not keep sending an outdated description.
    if (!packet) {
        logLine("NetherNet discovery answer unavailable: " + packet.error().message());
        response_.clear();
        return;
    }
    response_ = std::move(packet.value());
}

std::optional<udp::endpoint> NetherNetListener::localEndpoint() const {
    if (!socket_) return std::nullopt;
    boost::system::error_code ec;
    auto ep = socket_->local_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

std::size_t NetherNetListener::sessionCount() const {
    std::size_t n = 0;
    // Adds one for each session that exists and is still open. With one offer in signaling, one
    // closed session and one open session in the map, the result is 1.
    for (const auto& [key, c] : connections_) n += c->session && !c->session->closed.load();
    return n;
}

void NetherNetListener::addOpenAddresses(std::unordered_set<std::uint32_t>& into) const {
    for (const auto& [key, c] : connections_)
        if (c->session && !c->session->closed.load()) into.insert(c->console.address().to_v4().to_uint());
}

// Reads the discovery port until the listener closes. One datagram at a
// time: discovery is a trickle, and each is handled without suspending.
asio::awaitable<void> NetherNetListener::listen(RunPtr run) {
    // Keeps the listener alive while the read is suspended. The run is stored before the first
    // read because acceptOffer spawns its bridges on it.
    auto self = shared_from_this();
    run_ = run;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(net::receiveBufferBytes);
    const auto socket = socket_;
    for (;;) {
        udp::endpoint from;
        const auto [ec, n] =
            co_await socket->async_receive_from(asio::buffer(buffer.get(), net::receiveBufferBytes), from,
                                                asio::as_tuple(asio::use_awaitable));
        // Checked before the error, so a read ended by closing is not logged as a failure. A
        // datagram that arrives after cancellation is discarded as well.
        if (closed_ || run->context.cancelled()) co_return;
        if (ec) {
            logRepeats_.log("NetherNet read error", ec, 0, [failure = ec] {
                return "NetherNet read error: " + Error::fromSystem(failure).message();
            });
            continue;
        }
        // The view points into the buffer that the next read overwrites, so whatever must last,
        // such as an offer or a candidate, is copied during this call.
        handle({buffer.get(), n}, from);
    }
}

void NetherNetListener::drop(std::string_view why, const udp::endpoint& from, const std::string& detail) {
    ++dropped_;
    logRepeats_.log("NetherNet datagram dropped", why, net::logSubject(from), [&] {
        return "NetherNet datagram from " + net::endpointText(from) + " dropped: " + std::string(why) +
               (detail.empty() ? "" : " (" + detail + ")");
    });
}

void NetherNetListener::handle(nethernet::ByteView datagram, const udp::endpoint& from) {
    // The source is checked before any decoding. Foreign or unreadable input is counted as
    // dropped, while valid packets meant for other hosts are ignored without counting.
    if (!net::isLocalSource(from.address())) return drop("not from the home network", from, "");
    auto packet = nethernet::decodeDiscoveryPacket(datagram);
    if (!packet) return drop("not a discovery packet", from, packet.error().message());
    const std::uint64_t sender = packet.value().senderId;
    if (sender == networkId_) return;  // our own, looped back

    if (std::holds_alternative<nethernet::DiscoveryRequest>(packet.value().body)) return answerDiscovery(from);
    const auto* message = std::get_if<nethernet::DiscoveryMessage>(&packet.value().body);
    if (!message || message->recipientId != networkId_) return;  // another host's answer or conversation
    auto signal = nethernet::parseSignal(message->text);
    if (!signal) return drop("not a signal", from, signal.error().message());
    handleSignal(sender, signal.value(), from);
}

void NetherNetListener::answerDiscovery(const udp::endpoint& from) {
    // The empty answer is tested first so that it costs no budget. A console over its rate is not
    // recorded as heard either.
    if (response_.empty() || !takeAnswerBudget(from)) return;
    heard_.pinged(from.address().to_v4().to_uint(), config_.now());
    // An answer that finds the send buffer full is dropped: the console asks again.
    net::trySend(*socket_, &from, response_);
}

// Answers go out at a console's pace, so a claimed source gets few.
bool NetherNetListener::takeAnswerBudget(const udp::endpoint& to) {
    // Keyed by address without the port, so changing the source port gives no fresh allowance.
    return answerRate_.allow(SessionCaps::keyOf(to.address()), config_.idleNow());
}

void NetherNetListener::handleSignal(std::uint64_t sender, const nethernet::Signal& signal, const udp::endpoint& from) {
    // The sender is part of the key, so two consoles that pick the same connection id stay apart.
    const Key key{sender, signal.connectionId};
    const auto found = connections_.find(key);
    switch (signal.type) {
    case nethernet::SignalType::connectRequest:
        // A repeated request for a known key is ignored, so a resent offer does not start a second
        // bridge.
        if (found == connections_.end()) acceptOffer(sender, signal, from);
        return;
    case nethernet::SignalType::candidateAdd:
        if (found == connections_.end()) return;
        // Late, foreign, excess or malformed candidates are left out; the
        // console's checks from the others still reach the remote.
        if (auto& c = *found->second; c.collecting && c.console.address() == from.address() &&
                                      c.candidates.size() < NetherNetLimits::candidatesPerOffer &&
                                      !nethernet::checkCandidate(signal.data)) {
            c.candidates.push_back(signal.data);
            // Only an accepted candidate moves this time; one left out changes nothing.
            c.lastSignal = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        }
        return;
    case nethernet::SignalType::connectError:
        // The console gave up on this connection.
        if (found != connections_.end() && found->second->console.address() == from.address()) {
            if (found->second->session) found->second->session->close();
            // Later candidates are now ignored. The entry itself stays in the map here, so it
            // still counts towards the limits in acceptOffer.
            found->second->collecting = false;
            found->second->wake.cancel();
        }
        return;
    case nethernet::SignalType::connectResponse:
        return;  // we make no offers
    }
}

void NetherNetListener::acceptOffer(std::uint64_t sender, const nethernet::Signal& signal, const udp::endpoint& from) {
    const Key key{sender, signal.connectionId};
    std::size_t pending = 0;
    std::size_t fromConsole = 0;
    for (const auto& [k, c] : connections_) {
        // An entry without a session counts as waiting. With eight of them the next offer is
        // refused, even if the other limits leave room.
        pending += !c->session;
        fromConsole += c->console.address() == from.address();
    }
    const char* refused = nullptr;
    if (signal.data.size() > NetherNetLimits::offerBytes) refused = "offer too large";
    else if (connections_.size() >= NetherNetLimits::connections) refused = "too many connections";
    else if (fromConsole >= NetherNetLimits::connectionsPerConsole) refused = "too many connections from this console";
    else if (pending >= NetherNetLimits::pendingOffers) refused = "too many offers waiting";
    if (refused) {
        logRepeats_.log("NetherNet offer refused", refused, net::logSubject(from), [&] {
            return "NetherNet offer from " + net::endpointText(from) + " refused: " + refused;
        });
        // The refusal is logged either way but sent only within the budget, so a flood of offers
        // does not draw an equal flood of replies.
        if (takeAnswerBudget(from)) refuse(key, from, nethernet::connectErrorGeneric);
        return;
    }

    auto connection = std::make_shared<Connection>(socket_->get_executor(), key, from);
    connection->offer = signal.data;
    connection->lastSignal =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Stored before the bridge is spawned, so that candidates and repeated requests find the key.
    // The map takes its own share of the pointer, and the last one is moved into the task.
    connections_.emplace(key, connection);
    heard_.sessionOpened(from.address().to_v4().to_uint(), config_.now());
    run_->spawn(bridge(run_, std::move(connection)));
}

}  // namespace velderhop::relay
