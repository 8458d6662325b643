#include "relay/refresh.hpp"

#include "async/periodic.hpp"
#include "common/log.hpp"
#include "relay/link_probe.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

asio::awaitable<void> refreshDescription(RunPtr run, std::string host, std::int64_t port,
                                         std::shared_ptr<NetherNetListener> netherNet) {
    async::Ticker ticker(run->executor, run->config.refreshPeriod);
    while (co_await ticker.tick(run->context)) {
        auto probed = co_await probeLink(host, port, run->config.refreshProbeTimeout);
        if (!probed) {
            logLine("status refresh failed: " + probed.error().message());
            continue;
        }
        auto lock = co_await run->mu.scoped();
        if (!run->serving()) continue;
        // Each answer replaces what the same transport gave at the start: the
        // pong's description for a RakNet remote, the mapped one otherwise.
        if (probed.value().rakNet == run->rakNet) run->description.info = std::move(probed.value().info);
        if (netherNet && probed.value().netherNet)
            netherNet->describe(probed.value().netherNet->join, run->description.motd, run->description.subMotd);
    }
}

}  // namespace velderhop::relay
