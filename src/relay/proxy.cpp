#include "relay/proxy.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "async/periodic.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "discovery/offline_message.hpp"
#include "net/endpoint.hpp"
#include "net/resolve.hpp"
#include "net/udp_sockets.hpp"
#include "relay/lan_listener.hpp"
#include "relay/link_probe.hpp"
#include "relay/nethernet_listener.hpp"
#include "relay/refresh.hpp"
#include "relay/session_map.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;
using boost::asio::ip::udp;

Proxy::Proxy(asio::any_io_executor executor, RelayConfig config)
    : executor_(std::move(executor)), config_(std::move(config)), mu(executor_) {
    net::raiseOpenFileLimit();
    net::reserveDescriptorTable(descriptorTableSize);
}

Proxy::~Proxy() = default;

asio::awaitable<Result<discovery::RemoteInfoPtr>> Proxy::Start(std::string host, std::int64_t port,
                                                               std::string newMotd, std::string newSubMotd) {
    // Held to the end, across the probe and the lookup, so two overlapping starts cannot both find
    // run_ null.
    auto lock = co_await mu.scoped();
    if (run_) co_return Error("a connection is already running; stop it first");

    // The remote is checked before anything is bound, so an unreachable one leaves no socket to
    // undo.
    auto probed = co_await probeLink(host, port, config_.probeTimeout);
    if (!probed) co_return probed.error();

    auto resolved = co_await net::resolveIPv4(host, port);
    if (!resolved) co_return resolved.error();

    auto socket = net::bindLanSocket(executor_, config_.lanEndpoint, config_.socketBufferBytes);
    if (!socket)
        co_return Error::wrap("cannot use UDP " + std::to_string(config_.lanEndpoint.port()) + " on this PC",
                              socket.error());

    std::shared_ptr<NetherNetListener> netherNet;
    if (const auto& found = probed.value().netherNet) {
        netherNet = std::make_shared<NetherNetListener>(config_, logRepeats_);
        // run_ is still null here, so after this failure only the LAN socket has to be given back
        // and a later Start can try again.
        if (auto failed = netherNet->open(executor_)) {
            net::closeSocket(*socket.value());
            co_return *failed;
        }
        netherNet->setRemote(found->base, resolved.value().address());
    }

    // The run keeps references to config_, mu and logRepeats_, so this proxy must outlive it and
    // its tasks.
    auto run = std::make_shared<Run>(executor_, config_, mu, logRepeats_, resolved.value(),
                                     Description{probed.value().info, discovery::sanitizeMOTD(newMotd),
                                                 discovery::sanitizeMOTD(newSubMotd)});
    run->transports = probed.value().transports();
    run->rakNet = probed.value().rakNet;
    auto lan = std::make_shared<LanListener>(socket.value());
    run_ = run;
    lan_ = lan;
    netherNet_ = netherNet;

    // Each spawn counts on run->tasks, which is what Stop waits for; the members and the run's
    // transports are set before the first one.
    run->spawn(lan->listen(run));
    run->spawn(reapIdle(run, lan->sessions()));
    run->spawn(refreshDescription(run, host, port, netherNet));
    run->spawn(flushLogs(run));

    logLine("proxy started: 0.0.0.0:" + std::to_string(lanEndpoint().value_or(config_.lanEndpoint).port()) + " -> " +
            host + ":" + std::to_string(port) + " (LAN name " + quote(run->description.displayName()) + ")");
    if (netherNet) {
        const auto& found = *probed.value().netherNet;
        // The description is in place before the listening task is spawned, so its first answer
        // already has one.
        netherNet->describe(found.join, run->description.motd, run->description.subMotd);
        run->spawn(netherNet->listen(run));
        logLine("NetherNet LAN discovery on " +
                net::endpointText(netherNet->localEndpoint().value_or(config_.netherNetEndpoint)) + " -> " +
                signaling::urlText(found.base) + (run->rakNet ? " (RakNet too)" : " (NetherNet only)"));
    }
    co_return run->description.info;
}

asio::awaitable<void> Proxy::Stop() {
    RunPtr run;
    std::shared_ptr<LanListener> lan;
    std::shared_ptr<NetherNetListener> netherNet;
    {
        // The lock covers only the handover. Tasks that are ending take mu themselves, so waiting
        // for them with it held would deadlock. A second Stop finds run_ null and returns at once,
        // without waiting for the first to finish.
        auto lock = co_await mu.scoped();
        if (!run_) co_return;
        run = std::exchange(run_, nullptr);
        lan = std::exchange(lan_, nullptr);
        netherNet = std::exchange(netherNet_, nullptr);
        // Under mu, so a task that gets the lock later sees serving() false and leaves the run's
        // state alone.
        run->end();
    }
    run->context.cancel();
    lan->close();
    if (netherNet) netherNet->close();
    co_await run->tasks.wait();
    // After the wait, so repeats counted by tasks on their way out are written too.
    logRepeats_.flushAll();
    logLine("proxy stopped");
}

asio::awaitable<StatusSnapshot> Proxy::Status() {
    auto lock = co_await mu.scoped();
    StatusSnapshot s;
    s.running = run_ != nullptr;
    s.lanPort = discovery::lanPort;
    if (run_) {
        // lan_ is set and cleared together with run_ and needs no check; netherNet_ is null for a
        // remote without NetherNet.
        s.sessions = static_cast<std::int64_t>(lan_->sessionCount() + (netherNet_ ? netherNet_->sessionCount() : 0));
        s.remote = net::endpointText(run_->remote);
        s.motd = run_->description.displayName();
        s.subMotd = run_->description.subMotd;
        s.server = run_->description.info;
        s.transports = run_->transports;
    }
    co_return s;
}

asio::awaitable<LanSnapshot> Proxy::Lan() {
    auto lock = co_await mu.scoped();
    LanSnapshot s;
    if (!run_) co_return s;
    const std::int64_t now = config_.now();
    // Nanoseconds to milliseconds: 3'500'000'000 seen from 5'000'000'000 gives 1500. A time ahead
    // of now, as after the wall clock steps back, gives 0.
    const auto agoMs = [now](std::int64_t then) { return now > then ? (now - then) / 1'000'000 : 0; };
    s.runningForMs = agoMs(run_->startedAt);
    const auto heard = run_->heard.mostRecent(lanConsolesListed);
    std::unordered_set<std::uint32_t> withSession;
    if (!heard.empty()) lan_->addOpenAddresses(withSession);
    s.consoles.reserve(heard.size());
    for (const auto& e : heard)
        s.consoles.push_back({asio::ip::address_v4(e.address).to_string(), withSession.contains(e.address),
                              agoMs(e.pings > 0 ? e.lastPing : e.lastHeard), e.pings, transportRakNet});
    s.transports = run_->transports;
    if (netherNet_) {
        // Both ports' consoles, most recently heard first, within the same limit.
        std::unordered_set<std::uint32_t> joined;
        netherNet_->addOpenAddresses(joined);
        // Sorted on the raw lastHeard, since the entry itself only holds an age that may count
        // from a ping. A console heard on both ports appears twice, once per transport.
        std::vector<std::pair<std::int64_t, HeardConsole>> both;
        for (std::size_t i = 0; i < heard.size(); ++i) both.emplace_back(heard[i].lastHeard, s.consoles[i]);
        for (const auto& e : netherNet_->heard(lanConsolesListed))
            both.emplace_back(e.lastHeard,
                              HeardConsole{asio::ip::address_v4(e.address).to_string(), joined.contains(e.address),
                                           agoMs(e.pings > 0 ? e.lastPing : e.lastHeard), e.pings, transportNetherNet});
        // Stable, so on equal times the LAN port's entry stays ahead of the NetherNet one.
        std::stable_sort(both.begin(), both.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (both.size() > lanConsolesListed) both.resize(lanConsolesListed);
        s.consoles.clear();
        for (auto& [when, console] : both) s.consoles.push_back(std::move(console));
    }
    co_return s;
}

asio::awaitable<DropCounts> Proxy::Dropped() {
    auto lock = co_await mu.scoped();
    co_return run_ ? run_->dropped : DropCounts{};
}

// Takes no lock: Start calls this while it holds mu.
std::optional<udp::endpoint> Proxy::lanEndpoint() const {
    if (!lan_) return std::nullopt;
    return lan_->localEndpoint();
}

std::optional<udp::endpoint> Proxy::netherNetEndpoint() const {
    if (!netherNet_) return std::nullopt;
    return netherNet_->localEndpoint();
}

std::optional<std::uint64_t> Proxy::netherNetId() const {
    if (!netherNet_) return std::nullopt;
    return netherNet_->networkId();
}

// Writes the summaries of repeated error lines once their window has passed,
// also when the failures have stopped.
asio::awaitable<void> Proxy::flushLogs(RunPtr run) {
    // Ticks on the run's context, which Stop cancels before it waits for this task.
    async::Ticker ticker(executor_, std::chrono::seconds(1));
    while (co_await ticker.tick(run->context)) logRepeats_.flushDue();
}

}  // namespace velderhop::relay
