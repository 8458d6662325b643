#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "async/async_mutex.hpp"
#include "async/cancel_signal.hpp"
#include "async/wait_group.hpp"
#include "common/log_repeats.hpp"
#include "discovery/remote_info.hpp"
#include "relay/heard_consoles.hpp"
#include "relay/relay_config.hpp"
#include "relay/session_caps.hpp"

namespace velderhop::relay {

// What the LAN entry of a run shows: the remote's last answer and the names
// the user gave.
struct Description {
    discovery::RemoteInfoPtr info;
    std::string motd;
    std::string subMotd;

    // The LAN name: the user's when given, else the remote's own.
    std::string displayName() const;
};

// What the listeners dropped this run, by reason; each reason is also logged
// once per burst.
struct DropCounts {
    std::uint64_t notLocal = 0;       // from a source that may be on the Internet
    std::uint64_t sessionCapped = 0;  // would have opened a session past a cap
    std::uint64_t pongLimited = 0;    // a ping past the pong rates
};

// One run of the link, from a successful start to the stop that ends it, and
// what its listeners, sessions and periodic tasks share, whatever their
// transport. Its tasks hold it, so a stop waits for its own tasks only, and a
// task can tell whether the proxy still serves its run.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(boost::asio::any_io_executor executor, const RelayConfig& config, async::AsyncMutex& mu, LogRepeats& logs,
        boost::asio::ip::udp::endpoint remote, Description description);

    const boost::asio::any_io_executor executor;
    const RelayConfig& config;
    // The proxy's lock: orders the uses of the state below across suspension
    // points (a start probing the remote, a stop taking the run over).
    async::AsyncMutex& mu;
    // Error lines that repeat (one per datagram while the network is down)
    // are written once and then summarised.
    LogRepeats& logs;
    async::CancelSignal context;
    async::WaitGroup tasks;
    const boost::asio::ip::udp::endpoint remote;
    const std::int64_t startedAt;

    // Under mu.
    Description description;
    HeardConsoles heard;  // what the listeners heard this run
    // The transports the remote answered at the start, by name as the status
    // shows them; pings get pongs only when RakNet is among them.
    std::vector<std::string> transports;
    bool rakNet = true;
    SessionCaps sessionCaps;  // the sessions of every listener, by source address
    DropCounts dropped;
    bool serving() const noexcept { return serving_; }
    void end() noexcept { serving_ = false; }  // by the stop that takes the run over

    // Starts a task of the run. It counts on `tasks` until it ends, whichever
    // way it ends, a thrown exception included.
    void spawn(boost::asio::awaitable<void> task);

private:
    bool serving_ = true;
};

using RunPtr = std::shared_ptr<Run>;

}  // namespace velderhop::relay
