#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"
#include "common/log_repeats.hpp"
#include "discovery/remote_info.hpp"
#include "relay/async_mutex.hpp"
#include "relay/heard_consoles.hpp"
#include "relay/nethernet_listener.hpp"
#include "relay/relay_config.hpp"
#include "relay/session.hpp"
#include "relay/status.hpp"

namespace velderhop::relay {

struct Run;
class DrainPolicy;
class ReceiveBatch;

struct EndpointHash {
    std::size_t operator()(const boost::asio::ip::udp::endpoint& ep) const noexcept;
};

// The one relay controller of the process: at most one link runs at a time.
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

    // The bound LAN address while running (tests bind port 0).
    std::optional<boost::asio::ip::udp::endpoint> lanEndpoint() const;
    // The bound NetherNet discovery address and our network id while a link
    // to a NetherNet remote runs.
    std::optional<boost::asio::ip::udp::endpoint> netherNetEndpoint() const;
    std::optional<std::uint64_t> netherNetId() const;

private:
    using SessionPtr = std::shared_ptr<Session>;
    using SessionMap = std::unordered_map<boost::asio::ip::udp::endpoint, SessionPtr, EndpointHash>;
    using RunPtr = std::shared_ptr<Run>;

    std::string displayName() const;  // caller holds mu
    bool serves(const RunPtr& run) const noexcept { return run_ == run && listener; }

    struct LanPass;
    boost::asio::awaitable<void> clientLoop(RunPtr run);
    boost::asio::awaitable<bool> handleLanPass(const RunPtr& run, LanPass& pass);
    boost::asio::awaitable<void> relayToRemote(LanPass& pass);
    Result<SessionPtr> getOrCreateSession(const RunPtr& run, const boost::asio::ip::udp::endpoint& client);
    boost::asio::awaitable<void> remoteLoop(RunPtr run, SessionPtr session);
    boost::asio::awaitable<bool> forwardReplies(Session& session, boost::asio::ip::udp::socket& lan,
                                                std::span<const std::uint8_t> first, DrainPolicy& drain);
    boost::asio::awaitable<void> cleanupLoop(RunPtr run);
    boost::asio::awaitable<void> refreshLoop(RunPtr run, std::string host, std::int64_t port);
    boost::asio::awaitable<void> logFlushLoop(RunPtr run);
    void spawn(const RunPtr& run, boost::asio::awaitable<void> task);

    boost::asio::any_io_executor executor_;
    RelayConfig config_;
    // Session tasks drain their sockets into this one batch: they read it and
    // send it on without suspending in between (sendAll copies what must wait).
    std::unique_ptr<ReceiveBatch> sessionBatch_;
    // Error lines that repeat (one per datagram while the network is down)
    // are written once and then summarised.
    LogRepeats logRepeats_;

    AsyncMutex mu;
    std::shared_ptr<boost::asio::ip::udp::socket> listener;
    std::optional<boost::asio::ip::udp::endpoint> remote;
    discovery::RemoteInfoPtr info;
    std::string motd;
    std::string subMotd;
    SessionMap sessions;
    // The transports the remote answered at the start; pings are answered
    // only when RakNet is among them.
    std::vector<std::string> transports_;
    bool answersRakNet_ = false;
    // The NetherNet side: set while a link to a remote that speaks it runs.
    std::shared_ptr<NetherNetListener> netherNet_;
    RunPtr run_;  // the running link's context and task counter; null while stopped
    std::int64_t startedAt_ = 0;
    // Written by the LAN listener under `mu` only; everything runs on one
    // thread, so the lock is the only ordering it needs.
    HeardConsoles heard_;
};

}  // namespace velderhop::relay
