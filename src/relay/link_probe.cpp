#include "relay/link_probe.hpp"
#include "async/as_optional.hpp"

#include <memory>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "discovery/probe.hpp"
#include "net/resolve.hpp"
#include "relay/status.hpp"
#include "signaling/join.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// A failed search passes its error on unchanged. A body that does not parse is wrapped with the
// base address that answered, so the two causes stay distinct.
asio::awaitable<Result<NetherNetRemote>> probeNetherNet(std::string host, std::int64_t port,
                                                        std::chrono::nanoseconds timeout) {
    auto found = co_await signaling::findJoin(std::move(host), port, timeout);
    if (!found) co_return found.error();
    auto join = nethernet::parseJoinInfo(found.value().body);
    if (!join)
        co_return Error::wrap("NetherNet signaling at " + signaling::urlText(found.value().base) +
                                  " answered /v1/join with an unreadable body",
                              join.error());
    co_return NetherNetRemote{found.value().base, std::move(join.value())};
}

}  // namespace

std::vector<std::string> LinkProbe::transports() const {
    std::vector<std::string> names;
    if (rakNet) names.emplace_back(transportRakNet);
    if (netherNet) names.emplace_back(transportNetherNet);
    return names;
}

asio::awaitable<Result<LinkProbe>> probeLink(std::string host, std::int64_t port, std::chrono::nanoseconds timeout) {
    // A name that does not resolve fails both the same way: say it once.
    const auto resolved = co_await net::resolveIPv4(host, port);
    if (!resolved) co_return Error::wrap("could not resolve server address", resolved.error());

    auto [rakNet, netherNet] = co_await (async::asOptional(discovery::probeRemote(host, port, timeout)) &&
                                         async::asOptional(probeNetherNet(host, port, timeout)));
    if (!*rakNet && !*netherNet)
        // The signaling error lists each address tried ("HTTP https://...: ...").
        co_return Error::wrap("server answered neither a Bedrock ping (RakNet) nor NetherNet signaling (" +
                                  netherNet->error().message() + ")",
                              rakNet->error());

    LinkProbe probe;
    if (*netherNet) probe.netherNet = std::move(netherNet->value());
    if (*rakNet) {
        probe.rakNet = true;
        probe.info = std::move(rakNet->value());
    } else {
        probe.info =
            std::make_shared<const discovery::RemoteInfo>(nethernet::toRemoteInfo(probe.netherNet->join, host, port));
    }
    co_return probe;
}

asio::awaitable<Result<discovery::RemoteInfoPtr>> probeLinkInfo(std::string host, std::int64_t port,
                                                                std::chrono::nanoseconds timeout) {
    auto probed = co_await probeLink(std::move(host), port, timeout);
    if (!probed) co_return probed.error();
    co_return std::move(probed.value().info);
}

}  // namespace velderhop::relay
