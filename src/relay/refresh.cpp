#include "common/log.hpp"
#include "discovery/probe.hpp"
#include "relay/periodic.hpp"
#include "relay/proxy.hpp"
#include "relay/run.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

// Re-probes the remote once a period so pongs and the status follow its
// player counts. Only the run that started it may store the result.
asio::awaitable<void> Proxy::refreshLoop(RunPtr run, std::string host, std::int64_t port) {
    Ticker ticker(executor_, config_.refreshPeriod);
    while (co_await ticker.tick(*run)) {
        auto probed = co_await discovery::probeRemote(host, port, config_.refreshProbeTimeout);
        if (!probed) {
            logLine("status refresh failed: " + probed.error().message());
            continue;
        }
        auto lock = co_await mu.scoped();
        if (serves(run)) info = std::move(probed.value());
    }
}

}  // namespace velderhop::relay
