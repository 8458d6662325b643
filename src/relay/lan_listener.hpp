/*
 * Puts one LAN socket and one shared session table behind the Listener interface, so that the
 * proxy can start, query and stop it like any other kind. The session count and the open addresses
 * are read straight from the table, with no second copy kept here.
 */
#pragma once

#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "relay/listener.hpp"
#include "relay/run.hpp"
#include "relay/sessions.hpp"

namespace velderhop::relay {

// The RakNet LAN port (UDP 19132): answers discovery pings itself with the
// run's description and feeds every other datagram to its console's session.
class LanListener : public Listener, public std::enable_shared_from_this<LanListener> {
public:
    explicit LanListener(std::shared_ptr<boost::asio::ip::udp::socket> socket);

    boost::asio::awaitable<void> listen(RunPtr run) override;
    void close() override;
    std::optional<boost::asio::ip::udp::endpoint> localEndpoint() const override;
    std::size_t sessionCount() const override { return sessions_->table().size(); }
    void addOpenAddresses(std::unordered_set<std::uint32_t>& into) const override {
        sessions_->addOpenAddresses(into);
    }

    const std::shared_ptr<SessionTable>& sessions() const noexcept { return sessions_; }

private:
    struct Pass;
    // Static, with the listener passed by value: the coroutine's frame then owns a share of it, so
    // the object outlives every suspension.
    static boost::asio::awaitable<void> receive(std::shared_ptr<LanListener> self, RunPtr run);
    boost::asio::awaitable<bool> handlePass(const RunPtr& run, Pass& pass);
    boost::asio::awaitable<void> relayToRemote(const Run& run, Pass& pass);

    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    std::shared_ptr<SessionTable> sessions_;
};

}  // namespace velderhop::relay
