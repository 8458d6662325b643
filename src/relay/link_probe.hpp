#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"
#include "nethernet/join_info.hpp"
#include "signaling/url.hpp"

namespace velderhop::relay {

// A remote's NetherNet signaling as a probe found it.
struct NetherNetRemote {
    signaling::BaseUrl base;
    nethernet::JoinInfo join;
};

// What a probe of both transports found. `info` is the pong's description
// when RakNet answered, otherwise the one mapped from /v1/join.
struct LinkProbe {
    discovery::RemoteInfoPtr info;
    bool rakNet = false;
    std::optional<NetherNetRemote> netherNet;

    // "raknet", "nethernet" or both, in that order.
    std::vector<std::string> transports() const;
};

// The Bedrock ping (RakNet) and GET /v1/join (NetherNet) at the same time,
// within the same time-out. Succeeds when either answers; when neither
// does, the error names both causes.
boost::asio::awaitable<Result<LinkProbe>> probeLink(std::string host, std::int64_t port,
                                                    std::chrono::nanoseconds timeout);

// The same probe, for the routes that show only the description.
boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> probeLinkInfo(std::string host, std::int64_t port,
                                                                       std::chrono::nanoseconds timeout);

}  // namespace velderhop::relay
