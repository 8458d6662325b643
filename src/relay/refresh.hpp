#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "relay/nethernet_listener.hpp"
#include "relay/run.hpp"

namespace velderhop::relay {

// Re-probes the remote once a period (both transports, as the start does)
// so pongs, NetherNet discovery answers and the status follow its player
// counts. Only the run that started it may store the result. `netherNet` is
// the run's NetherNet port, or null.
boost::asio::awaitable<void> refreshDescription(RunPtr run, std::string host, std::int64_t port,
                                                std::shared_ptr<NetherNetListener> netherNet);

}  // namespace velderhop::relay
