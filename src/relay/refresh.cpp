#include "common/log.hpp"
#include "relay/link_probe.hpp"
#include "relay/periodic.hpp"
#include "relay/proxy.hpp"
#include "relay/run.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

// Re-probes the remote once a period so pongs, NetherNet discovery answers
// and the status follow its player counts. Only the run that started it may
// store the result; each transport's answer replaces what it gave before.
asio::awaitable<void> Proxy::refreshLoop(RunPtr run, std::string host, std::int64_t port) {
    Ticker ticker(executor_, config_.refreshPeriod);
    while (co_await ticker.tick(*run)) {
        auto probed = co_await probeLink(host, port, config_.refreshProbeTimeout);
        if (!probed) {
            logLine("status refresh failed: " + probed.error().message());
            continue;
        }
        auto lock = co_await mu.scoped();
        if (!serves(run)) continue;
        // The status keeps the form it started with: the pong's description
        // for a RakNet remote, the mapped one for a NetherNet-only remote.
        if (probed.value().rakNet == answersRakNet_) info = std::move(probed.value().info);
        if (netherNet_ && probed.value().netherNet) netherNet_->describe(probed.value().netherNet->join, motd, subMotd);
    }
}

}  // namespace velderhop::relay
