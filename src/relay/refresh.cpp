#include "relay/refresh.hpp"

#include "async/periodic.hpp"
#include "common/log.hpp"
#include "discovery/probe.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

asio::awaitable<void> refreshDescription(RunPtr run, std::string host, std::int64_t port) {
    async::Ticker ticker(run->executor, run->config.refreshPeriod);
    while (co_await ticker.tick(run->context)) {
        auto probed = co_await discovery::probeRemote(host, port, run->config.refreshProbeTimeout);
        if (!probed) {
            logLine("status refresh failed: " + probed.error().message());
            continue;
        }
        auto lock = co_await run->mu.scoped();
        if (run->serving()) run->description.info = std::move(probed.value());
    }
}

}  // namespace velderhop::relay
