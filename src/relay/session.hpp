#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "net/datagram_batch.hpp"
#include "relay/run.hpp"
#include "relay/session_life.hpp"

namespace velderhop::relay {

class SessionTable;

// One console's relay on the LAN port: its address, its own upstream socket,
// and the task that carries the remote's replies back to it.
class Session : public SessionLife {
public:
    Session(boost::asio::ip::udp::endpoint client, boost::asio::ip::udp::socket remoteConn, std::int64_t now)
        : SessionLife(now), client(client), remoteConn(std::move(remoteConn)) {}

    const boost::asio::ip::udp::endpoint client;
    boost::asio::ip::udp::socket remoteConn;

    // Closes the upstream socket unless another party already has.
    void close();

    // The session's task: replies to the console from the table's LAN socket
    // until the session closes, fails or idles out; then it leaves the table.
    static boost::asio::awaitable<void> relayReplies(std::shared_ptr<Session> self, RunPtr run,
                                                     std::shared_ptr<SessionTable> table);

private:
    boost::asio::awaitable<bool> forwardReplies(const Run& run, SessionTable& table,
                                                std::span<const std::uint8_t> first, net::DrainPolicy& drain);
};

}  // namespace velderhop::relay
