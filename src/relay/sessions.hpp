#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"
#include "net/datagram_batch.hpp"
#include "net/endpoint.hpp"
#include "relay/run.hpp"
#include "relay/session.hpp"
#include "relay/session_map.hpp"

namespace velderhop::relay {

// The sessions of one run on the LAN port, by console address: made on a
// console's first relayed datagram, closed by the reaper when idle, removed
// by their own task when it ends.
class SessionTable : public std::enable_shared_from_this<SessionTable> {
public:
    using SessionPtr = std::shared_ptr<Session>;
    using Map = SessionMap<boost::asio::ip::udp::endpoint, Session, net::EndpointHash>;

    explicit SessionTable(std::shared_ptr<boost::asio::ip::udp::socket> lan);

    // Under the run's lock, by the LAN listener only: the console's open
    // session, or a new one with its upstream socket and its task started;
    // an error when a cap of the run's sessions refuses it.
    Result<SessionPtr> getOrCreate(const RunPtr& run, const boost::asio::ip::udp::endpoint& client);

    // Under the run's lock, by the session's task as it ends.
    void remove(const Session& session) { map_.remove(session.client, &session); }

    // Under the run's lock: the IPv4 addresses (host order) with an open session.
    void addOpenAddresses(std::unordered_set<std::uint32_t>& into) const;

    Map& table() noexcept { return map_; }
    const Map& table() const noexcept { return map_; }
    boost::asio::ip::udp::socket& lan() noexcept { return *lan_; }
    // The session tasks drain their sockets into this one batch: they read it
    // and send it on without suspending in between (sendAll copies what must
    // wait).
    net::ReceiveBatch& replyBatch() noexcept { return replies_; }

private:
    std::shared_ptr<boost::asio::ip::udp::socket> lan_;
    net::ReceiveBatch replies_;
    Map map_;
};

}  // namespace velderhop::relay
