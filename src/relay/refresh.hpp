#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "relay/run.hpp"

namespace velderhop::relay {

// Re-probes the remote once a period so pongs and the status follow its
// player counts. Only the run that started it may store the result.
boost::asio::awaitable<void> refreshDescription(RunPtr run, std::string host, std::int64_t port);

}  // namespace velderhop::relay
