#include "relay/proxy.hpp"

#include <algorithm>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>

#include "common/log.hpp"
#include "common/task.hpp"
#include "common/text.hpp"
#include "discovery/offline_message.hpp"
#include "discovery/resolve.hpp"
#include "relay/datagram_batch.hpp"
#include "relay/link_probe.hpp"
#include "relay/periodic.hpp"
#include "relay/run.hpp"
#include "relay/udp_sockets.hpp"

namespace velderhop::relay {

namespace asio = boost::asio;

std::int64_t wallClockNanos() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t EndpointHash::operator()(const udp::endpoint& ep) const noexcept {
    const auto addr = ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0u;
    return std::hash<std::uint64_t>{}((std::uint64_t{addr} << 16) | ep.port());
}

Proxy::Proxy(asio::any_io_executor executor, RelayConfig config)
    : executor_(std::move(executor)),
      config_(std::move(config)),
      sessionBatch_(std::make_unique<ReceiveBatch>()),
      mu(executor_) {
    raiseOpenFileLimit();
}

Proxy::~Proxy() = default;

asio::awaitable<Result<discovery::RemoteInfoPtr>> Proxy::Start(std::string host, std::int64_t port,
                                                               std::string newMotd, std::string newSubMotd) {
    auto lock = co_await mu.scoped();
    if (listener) co_return Error("a connection is already running; stop it first");

    auto probed = co_await probeLink(host, port, config_.probeTimeout);
    if (!probed) co_return probed.error();

    auto resolved = co_await discovery::resolveIPv4(host, port);
    if (!resolved) co_return resolved.error();

    auto lan = bindLanSocket(executor_, config_.lanEndpoint, config_.socketBufferBytes);
    if (!lan)
        co_return Error::wrap("cannot use UDP " + std::to_string(config_.lanEndpoint.port()) + " on this PC",
                              lan.error());

    auto run = std::make_shared<Run>(executor_, lan.value());
    std::shared_ptr<NetherNetListener> netherNet;
    if (const auto& found = probed.value().netherNet) {
        netherNet = std::make_shared<NetherNetListener>(config_, logRepeats_, [this, run](asio::awaitable<void> task) {
            run->tasks.add(1);
            spawn(run, std::move(task));
        });
        if (auto failed = netherNet->open(executor_)) {
            closeSocket(*lan.value());
            co_return *failed;
        }
        netherNet->setRemote(found->base, resolved.value().address());
    }

    listener = lan.value();
    remote = resolved.value();
    info = probed.value().info;
    answersRakNet_ = probed.value().rakNet;
    transports_ = probed.value().transports();
    motd = discovery::sanitizeMOTD(newMotd);
    subMotd = discovery::sanitizeMOTD(newSubMotd);
    sessions = SessionMap{};
    run_ = run;
    startedAt_ = config_.now();
    heard_.clear();
    netherNet_ = netherNet;

    run->tasks.add(4);
    spawn(run, clientLoop(run));
    spawn(run, cleanupLoop(run));
    spawn(run, refreshLoop(run, host, port));
    spawn(run, logFlushLoop(run));

    logLine("proxy started: 0.0.0.0:" + std::to_string(lanEndpoint().value_or(config_.lanEndpoint).port()) + " -> " + host + ":" +
            std::to_string(port) + " (LAN name " + quote(displayName()) + ")");
    if (netherNet) {
        netherNet->describe(probed.value().netherNet->join, motd, subMotd);
        netherNet->start(run);
        logLine("NetherNet LAN discovery on " + endpointText(netherNet->endpoint().value_or(config_.netherNetEndpoint)) +
                " -> " + signaling::urlText(probed.value().netherNet->base) + " (transports " +
                (answersRakNet_ ? "RakNet and NetherNet" : "NetherNet only") + ")");
    }
    co_return info;
}

asio::awaitable<void> Proxy::Stop() {
    RunPtr run;
    std::vector<SessionPtr> open;
    std::shared_ptr<NetherNetListener> netherNet;
    {
        auto lock = co_await mu.scoped();
        if (!listener) co_return;
        run = std::exchange(run_, nullptr);
        open.reserve(sessions.size());
        for (auto& [key, session] : sessions) open.push_back(session);
        listener.reset();
        remote.reset();
        info.reset();
        sessions = SessionMap{};
        heard_.clear();
        netherNet = std::exchange(netherNet_, nullptr);
        transports_.clear();
        answersRakNet_ = false;
    }
    run->context.cancel();
    closeSocket(*run->lan);
    for (auto& session : open) session->close();
    if (netherNet) netherNet->close();
    co_await run->tasks.wait();
    logRepeats_.flushAll();
    logLine("proxy stopped");
}

asio::awaitable<StatusSnapshot> Proxy::Status() {
    auto lock = co_await mu.scoped();
    StatusSnapshot s;
    s.running = listener != nullptr;
    s.lanPort = discovery::lanPort;
    s.sessions = static_cast<std::int64_t>(sessions.size() + (netherNet_ ? netherNet_->sessionCount() : 0));
    if (listener && remote) {
        s.remote = endpointText(*remote);
        s.motd = displayName();
        s.subMotd = subMotd;
        s.server = info;
        s.transports = transports_;
    }
    co_return s;
}

asio::awaitable<LanSnapshot> Proxy::Lan() {
    auto lock = co_await mu.scoped();
    LanSnapshot s;
    if (!listener) co_return s;
    const std::int64_t now = config_.now();
    const auto agoMs = [now](std::int64_t then) { return now > then ? (now - then) / 1'000'000 : 0; };
    s.runningForMs = agoMs(startedAt_);
    const auto heard = heard_.mostRecent(lanConsolesListed);
    std::unordered_set<std::uint32_t> withSession;
    if (!heard.empty())
        for (const auto& [client, session] : sessions)
            if (client.address().is_v4() && !session->closed.load())
                withSession.insert(client.address().to_v4().to_uint());
    s.consoles.reserve(heard.size());
    for (const auto& e : heard)
        s.consoles.push_back({asio::ip::address_v4(e.address).to_string(), withSession.contains(e.address),
                              agoMs(e.pings > 0 ? e.lastPing : e.lastHeard), e.pings, transportRakNet});
    s.transports = transports_;
    if (netherNet_) {
        // Both ports' consoles, most recently heard first, within the same limit.
        std::vector<std::pair<std::int64_t, HeardConsole>> both;
        for (std::size_t i = 0; i < heard.size(); ++i) both.emplace_back(heard[i].lastHeard, s.consoles[i]);
        for (const auto& e : netherNet_->heard(lanConsolesListed))
            both.emplace_back(e.lastHeard,
                              HeardConsole{asio::ip::address_v4(e.address).to_string(), netherNet_->joined(e.address),
                                           agoMs(e.pings > 0 ? e.lastPing : e.lastHeard), e.pings, transportNetherNet});
        std::stable_sort(both.begin(), both.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (both.size() > lanConsolesListed) both.resize(lanConsolesListed);
        s.consoles.clear();
        for (auto& [when, console] : both) s.consoles.push_back(std::move(console));
    }
    co_return s;
}

std::optional<udp::endpoint> Proxy::netherNetEndpoint() const {
    return netherNet_ ? netherNet_->endpoint() : std::nullopt;
}

std::optional<std::uint64_t> Proxy::netherNetId() const {
    if (!netherNet_) return std::nullopt;
    return netherNet_->networkId();
}

std::string Proxy::displayName() const {
    if (!isBlank(motd)) return motd;
    if (info) return info->MOTD;
    return "Bedrock server";
}

std::optional<udp::endpoint> Proxy::lanEndpoint() const {
    if (!listener) return std::nullopt;
    boost::system::error_code ec;
    auto ep = listener->local_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

// Writes the summaries of repeated error lines once their window has passed,
// also when the failures have stopped.
asio::awaitable<void> Proxy::logFlushLoop(RunPtr run) {
    Ticker ticker(executor_, std::chrono::seconds(1));
    while (co_await ticker.tick(*run)) logRepeats_.flushDue();
}

// Every task of a run finishes one count on the run's counter when it ends,
// whichever way it ends, a thrown exception included.
void Proxy::spawn(const RunPtr& run, asio::awaitable<void> task) {
    asio::co_spawn(executor_, std::move(task), logEscaped("relay task failed", [run] { run->tasks.done(); }));
}

}  // namespace velderhop::relay
