#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/log_repeats.hpp"
#include "net/datagram_batch.hpp"
#include "relay/relay_config.hpp"
#include "relay/run.hpp"
#include "relay/session_life.hpp"

namespace velderhop::relay {

using boost::asio::ip::udp;

// One console's NetherNet connection, forwarded like a home router's NAT: a
// LAN-facing socket that the console's WebRTC stack reaches as our host
// candidate, and an upstream socket connected to the remote's candidate.
// Every datagram passes unchanged: ICE, DTLS and SCTP run end to end.
class NetherNetSession : public SessionLife {
public:
    NetherNetSession(udp::socket lanSide, udp::socket upstream, boost::asio::ip::address console, std::int64_t now);

    // Forwards both ways until the connection idles out, a socket fails, or
    // close() or the run's end stops it.
    boost::asio::awaitable<void> forward(Run& run, net::ReceiveBatch& batch);

    // Ends both directions; safe to call more than once.
    void close() noexcept;

    // The port of our host candidate.
    udp::endpoint lanEndpoint() const;
    const boost::asio::ip::address& console() const noexcept { return console_; }
    // Ended by time: silent both ways for longer than the idle limit once the
    // remote has answered; before that, open for longer than the short limit.
    bool expiredAt(std::int64_t now, const RelayConfig& config) const noexcept;

private:
    boost::asio::awaitable<void> fromConsole(Run& run, net::ReceiveBatch& batch);
    boost::asio::awaitable<void> fromRemote(Run& run, net::ReceiveBatch& batch);
    bool keepWaiting(const Run& run) const;

    udp::socket lanSide_;
    udp::socket upstream_;
    const boost::asio::ip::address console_;
    // The console's last source port: the replies' destination.
    udp::endpoint consoleEndpoint_;
    bool consoleHeard_ = false;
    const std::int64_t opened_;
    std::vector<net::Datagram> accepted_;
};

}  // namespace velderhop::relay
