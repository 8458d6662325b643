/*
 * Sets up what one run shares, picks its LAN name and counts its tasks.
 */
#include "relay/run.hpp"

#include <boost/asio/co_spawn.hpp>

#include "async/task.hpp"
#include "common/text.hpp"

namespace velderhop::relay {

std::string Description::displayName() const {
    if (!isBlank(motd)) return motd;
    if (info) return info->MOTD;
    return "Bedrock server";
}

// The executor parameter is moved from first, so later members are built from this->executor.
Run::Run(boost::asio::any_io_executor executor, const RelayConfig& config, async::AsyncMutex& mu, LogRepeats& logs,
         boost::asio::ip::udp::endpoint remote, Description description)
    : executor(std::move(executor)),
      config(config),
      mu(mu),
      logs(logs),
      context(this->executor),
      tasks(this->executor),
      remote(remote),
      startedAt(config.now()),
      description(std::move(description)),
      sessionCaps(config.maxSessionsPerAddress, sessionCap(config)) {}

void Run::spawn(boost::asio::awaitable<void> task) {
    // Counted before the launch, so a wait cannot miss the task; the completion handler keeps the
    // run alive until it has counted it off.
    tasks.add(1);
    boost::asio::co_spawn(executor, std::move(task),
                          async::logEscaped("relay task failed", [run = shared_from_this()] { run->tasks.done(); }));
}

}  // namespace velderhop::relay
