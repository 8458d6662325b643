#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "async/async_mutex.hpp"
#include "common/error.hpp"
#include "common/log_repeats.hpp"
#include "discovery/remote_info.hpp"
#include "relay/relay_config.hpp"
#include "relay/run.hpp"
#include "relay/status.hpp"

namespace velderhop::relay {

class LanListener;
class NetherNetListener;

// The one relay controller of the process: at most one link runs at a time.
// It composes a run of the link from its pieces: the LAN listener with its
// sessions, the re-probe of the remote, the flush of repeated log lines.
// Everything runs on one io_context thread; `mu` orders the operations that
// must not interleave across suspension points (a start probing the remote).
class Proxy {
public:
    explicit Proxy(boost::asio::any_io_executor executor, RelayConfig config = {});
    ~Proxy();

    boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port,
                                                                   std::string motd, std::string subMotd);
    boost::asio::awaitable<void> Stop();
    boost::asio::awaitable<StatusSnapshot> Status();
    // The consoles heard on the LAN port this run.
    boost::asio::awaitable<LanSnapshot> Lan();

    // What the listeners dropped this run (zero while stopped).
    boost::asio::awaitable<DropCounts> Dropped();

    // The bound LAN address while running (tests bind port 0).
    std::optional<boost::asio::ip::udp::endpoint> lanEndpoint() const;
    // The bound NetherNet discovery address and our network id while a link
    // to a remote that speaks NetherNet runs.
    std::optional<boost::asio::ip::udp::endpoint> netherNetEndpoint() const;
    std::optional<std::uint64_t> netherNetId() const;

private:
    boost::asio::awaitable<void> flushLogs(RunPtr run);

    boost::asio::any_io_executor executor_;
    RelayConfig config_;
    LogRepeats logRepeats_;

    async::AsyncMutex mu;
    RunPtr run_;                       // the running link; null while stopped
    std::shared_ptr<LanListener> lan_;  // its LAN port; null while stopped
    // Its NetherNet discovery port, with the connections' bridges; null
    // while stopped and for a remote that speaks RakNet only.
    std::shared_ptr<NetherNetListener> netherNet_;
};

}  // namespace velderhop::relay
