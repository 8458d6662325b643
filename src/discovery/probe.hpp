#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"

namespace velderhop::discovery {

inline constexpr std::chrono::milliseconds probeTimeout{2500};

// Pings a Bedrock server once over a UDP socket of its own (IPv4 only) and
// parses its answer. The time-out bounds the send and the receive together.
boost::asio::awaitable<Result<RemoteInfoPtr>> probeRemote(std::string host, std::int64_t port,
                                                          std::chrono::nanoseconds timeout);

}  // namespace velderhop::discovery
