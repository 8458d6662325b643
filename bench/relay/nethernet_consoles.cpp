/*
 * Plays the console side of NetherNet signaling from one UDP socket per console. The constructor
 * runs in a fixed order: open all sockets, learn the program's network id through the first
 * console, send every offer, then collect one answer per console. The id has to come first because
 * each signal is addressed to it. All phases share one deadline, and a failure in any of them
 * gives up every console before the exception leaves. The sockets stay open until destruction,
 * when the program is told that the connections are over.
 */
#include "nethernet_consoles.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "net.hpp"
#include "nethernet/discovery_packet.hpp"
#include "nethernet/sdp.hpp"
#include "nethernet/signal.hpp"
#include "support/nethernet_samples.hpp"

namespace velderhop::bench {

namespace {

using nethernet::SignalType;

// Console k's network id; the program's is random, so they never meet.
constexpr std::uint64_t consoleIds = 0xBE0C'0000'0000'0000ull;
// One connection per console.
constexpr std::uint64_t connectionId = 1;
// A discovery request unanswered for this long is sent again.
constexpr std::int64_t requestRetryNs = 200'000'000;

void sendPacket(int fd, const sockaddr_in& to, const nethernet::DiscoveryPacket& packet) {
    auto bytes = nethernet::encodeDiscoveryPacket(packet);
    if (!bytes) throw std::runtime_error("cannot encode a NetherNet discovery packet: " + bytes.error().message());
    const auto& b = bytes.value();
    // Sockets from openUdp are non-blocking, so a send that would have to wait also ends here as
    // an error.
    if (::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        throw std::runtime_error("cannot send to the NetherNet discovery port: " + errnoText(errno));
}

void sendSignal(int fd, const sockaddr_in& to, std::uint64_t from, std::uint64_t recipient, SignalType type,
                std::string data) {
    const nethernet::Signal signal{type, connectionId, std::move(data)};
    // The signal is formatted as text and travels inside a discovery message: `from` goes into the
    // packet, `recipient` into the message.
    sendPacket(fd, to, {from, nethernet::DiscoveryMessage{recipient, nethernet::formatSignal(signal)}});
}

// The next datagram that decodes as a discovery packet, or nothing by `deadlineNs`.
std::optional<nethernet::DiscoveryPacket> receivePacket(int fd, std::int64_t deadlineNs) {
    std::vector<std::uint8_t> in(nethernet::maxDiscoveryDatagram);
    for (;;) {
        // Reading comes before the deadline check, so a datagram already queued is still returned
        // after the deadline has passed.
        const ssize_t n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT);
        if (n >= 0) {
            auto packet = nethernet::decodeDiscoveryPacket({in.data(), static_cast<std::size_t>(n)});
            if (packet) return std::move(packet.value());
            continue;
        }
        // An empty queue and an interrupted call are normal here and lead to the wait below; other
        // errors are fatal.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw std::runtime_error("cannot read a NetherNet console's socket: " + errnoText(errno));
        const std::int64_t left = deadlineNs - nowNs();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left / 1'000'000 + 1));
    }
}

// The host candidate in the program's answer, as the console's WebRTC stack
// would pick it: its first IPv4 UDP candidate.
sockaddr_in answeredCandidate(const std::string& answer, int console) {
    auto picked = nethernet::pickRemoteCandidate(answer, "127.0.0.1");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // inet_pton accepts only a dotted IPv4 address, so a candidate given in another form counts as
    // unusable.
    if (!picked || ::inet_pton(AF_INET, picked.value().address.c_str(), &to.sin_addr) != 1)
        throw std::runtime_error("the program's answer to NetherNet console " + std::to_string(console) +
                                 " has no usable candidate" + (picked ? "" : ": " + picked.error().message()));
    to.sin_port = htons(picked.value().port);
    return to;
}

}  // namespace

NetherNetConsoles::NetherNetConsoles(const sockaddr_in& discovery, int firstAddress, int consoles, int limitMs)
    : discovery_(discovery) {
    // One deadline for the whole negotiation, not one per console: time spent on discovery is no
    // longer available for the answers.
    const std::int64_t deadline = nowNs() + std::int64_t{limitMs} * 1'000'000;
    const auto timedOut = [&](const std::string& what) {
        return std::runtime_error(what + " within " + std::to_string(limitMs) + " ms");
    };
    try {
        for (int k = 0; k < consoles; ++k) {
            // The id follows the same index as the address, so two sets built with separate ranges
            // of firstAddress differ in their ids too.
            consoles_.push_back({openUdp(consoleAddress(firstAddress + k), 0),
                                 consoleIds + static_cast<std::uint64_t>(firstAddress + k)});
        }
        // The program's network id, from its answer to the first console's request.
        const Console& first = consoles_.at(0);
        // Zero means "not known yet". Each round sends a fresh request, whether the last one timed
        // out or brought some other kind of packet.
        while (programId_ == 0) {
            if (nowNs() >= deadline)
                throw timedOut("no NetherNet discovery answer on 127.0.0.1:7551 (the program runs its NetherNet "
                               "side only when the remote's signaling answers GET /v1/join)");
            sendPacket(first.fd, discovery_, {first.id, nethernet::DiscoveryRequest{}});
            // The wait ends at the retry time or at the deadline, whichever is earlier: with 50 ms
            // left it lasts 50 ms, not 200.
            const auto packet = receivePacket(first.fd, std::min(deadline, nowNs() + requestRetryNs));
            if (packet && std::holds_alternative<nethernet::DiscoveryResponse>(packet->body))
                programId_ = packet->senderId;
        }

        // Every offer first, so that the program bridges them side by side.
        for (const Console& c : consoles_) {
            sendSignal(c.fd, discovery_, c.id, programId_, SignalType::connectRequest, test::gameOffer);
            for (const auto& candidate : test::consoleCandidates)
                sendSignal(c.fd, discovery_, c.id, programId_, SignalType::candidateAdd, candidate);
        }
        // Answers may arrive in any order: one for a later console waits in that console's own
        // socket until its turn.
        for (std::size_t k = 0; k < consoles_.size(); ++k) {
            const std::string who = "NetherNet console " + std::to_string(k);
            for (;;) {
                const auto packet = receivePacket(consoles_[k].fd, deadline);
                if (!packet) throw timedOut(who + " got no answer to its offer");
                const auto* message = std::get_if<nethernet::DiscoveryMessage>(&packet->body);
                if (!message) continue;
                const auto signal = nethernet::parseSignal(message->text);
                if (!signal || signal.value().connectionId != connectionId) continue;
                // One refused offer fails the whole set; the text after CONNECTERROR is the data
                // the program sent.
                if (signal.value().type == SignalType::connectError)
                    throw std::runtime_error("the program refused the offer of " + who + ": CONNECTERROR " +
                                             signal.value().data);
                // Other signals on this connection are passed over while the loop waits for the
                // answer.
                if (signal.value().type != SignalType::connectResponse) continue;
                // Appended once per console in order, which keeps candidates_[k] matched to
                // console k.
                candidates_.push_back(answeredCandidate(signal.value().data, static_cast<int>(k)));
                break;
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the sockets have to be closed
        // here.
        giveUp();
        throw;
    }
}

NetherNetConsoles::~NetherNetConsoles() { giveUp(); }

void NetherNetConsoles::giveUp() noexcept {
    for (Console& c : consoles_) {
        if (c.fd < 0) continue;
        // Without the program's id there is nobody to address, and the socket is just closed. The
        // exception is caught per console, because this function is noexcept and the remaining
        // sockets still need closing.
        if (programId_ != 0) try {
                sendSignal(c.fd, discovery_, c.id, programId_, SignalType::connectError,
                           std::to_string(nethernet::connectErrorGeneric));
            } catch (const std::exception&) {
                // The connection idles out instead.
            }
        ::close(c.fd);
        // Marks the console as done, so a second call skips it instead of closing a descriptor
        // number that may by then belong to something else.
        c.fd = -1;
    }
}

}  // namespace velderhop::bench
