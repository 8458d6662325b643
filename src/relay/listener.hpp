#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "relay/run.hpp"

namespace velderhop::relay {

// A LAN port bound for one run: its task answers discovery itself and hands
// each console's traffic to that console's session, which it makes and
// keeps. The proxy starts, reads and stops every kind the same way; nothing
// here runs per datagram.
class Listener {
public:
    virtual ~Listener() = default;

    // The listener's task, spawned once for the run.
    virtual boost::asio::awaitable<void> listen(RunPtr run) = 0;
    // Once the run's context has fired: ends the port's pending read and
    // every session the listener made.
    virtual void close() = 0;
    // The bound address (tests bind port 0).
    virtual std::optional<boost::asio::ip::udp::endpoint> localEndpoint() const = 0;

    // Under the run's lock.
    virtual std::size_t sessionCount() const = 0;
    virtual void addOpenAddresses(std::unordered_set<std::uint32_t>& into) const = 0;
};

}  // namespace velderhop::relay
