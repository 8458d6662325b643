#pragma once

#include <cstdint>
#include <unordered_set>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/error.hpp"
#include "common/log_repeats.hpp"
#include "nethernet/bytes.hpp"
#include "nethernet/join_info.hpp"
#include "nethernet/signal.hpp"
#include "net/address_rate_limit.hpp"
#include "net/datagram_batch.hpp"
#include "relay/heard_consoles.hpp"
#include "relay/listener.hpp"
#include "relay/nethernet_session.hpp"
#include "relay/relay_config.hpp"
#include "relay/run.hpp"
#include "signaling/url.hpp"

namespace velderhop::relay {

// What a stranger on the LAN can make the NetherNet side hold.
struct NetherNetLimits {
    // Connections (offers being bridged and forwarded connections), in all
    // and per console address: a game opens one, a retry a second.
    static constexpr std::size_t connections = 32;
    static constexpr std::size_t connectionsPerConsole = 4;
    // Offers collecting candidates or waiting for the remote's answer.
    static constexpr std::size_t pendingOffers = 8;
    // Trickled candidates taken into one offer: a console has a few per
    // network interface.
    static constexpr std::size_t candidatesPerOffer = 32;
    // An offer's size: the game's are a few kilobytes.
    static constexpr std::size_t offerBytes = 16 * 1024;
    // Discovery answers and refusals sent, per second, to all consoles
    // together (each console also gets no more than its pongs' rate):
    // consoles ask about once a second each.
    static constexpr std::int64_t answersPerSecond = 64;
};

// NetherNet's LAN side for a remote that speaks it: answers discovery on UDP
// 7551 with the remote's description, and bridges each console's signaling
// to the remote's HTTP signaling, then forwards the connection's datagrams.
// Everything runs on the run's one thread; the tasks hold the listener.
class NetherNetListener : public Listener, public std::enable_shared_from_this<NetherNetListener> {
public:
    NetherNetListener(const RelayConfig& config, LogRepeats& logRepeats);

    // Binds the discovery port; nothing runs until listen().
    Status open(const boost::asio::any_io_executor& executor);
    boost::asio::awaitable<void> listen(RunPtr run) override;
    // Ends the discovery port, every bridge and every connection.
    void close() override;
    std::optional<udp::endpoint> localEndpoint() const override;
    // Open forwarded connections.
    std::size_t sessionCount() const override;
    void addOpenAddresses(std::unordered_set<std::uint32_t>& into) const override;

    // Where offers go, and the remote's address for choosing its candidate.
    void setRemote(signaling::BaseUrl base, boost::asio::ip::address resolved);
    // The description that discovery answers carry: the remote's own, under
    // the LAN name and subtitle chosen (blank: the remote's).
    void describe(const nethernet::JoinInfo& join, const std::string& lanName, const std::string& lanSubtitle);

    std::uint64_t networkId() const noexcept { return networkId_; }
    // The consoles heard on this port, apart from the RakNet port's.
    std::vector<HeardConsoles::Entry> heard(std::size_t limit) const { return heard_.mostRecent(limit); }
    // Datagrams dropped: from outside the home network, or not a packet.
    std::uint64_t dropped() const noexcept { return dropped_; }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // the console's network id, its connection id

    // One console connection: its signaling first, then its forwarding.
    struct Connection {
        Key key;
        udp::endpoint console;  // where its signals came from
        std::string offer;
        std::vector<std::string> candidates;
        std::int64_t lastSignal = 0;  // steady ns of the offer or the latest candidate
        bool collecting = true;
        std::shared_ptr<NetherNetSession> session;  // once answered
        boost::asio::steady_timer wake;

        Connection(const boost::asio::any_io_executor& ex, Key key, udp::endpoint console)
            : key(key), console(console), wake(ex) {}
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void handle(nethernet::ByteView datagram, const udp::endpoint& from);
    void answerDiscovery(const udp::endpoint& from);
    void handleSignal(std::uint64_t sender, const nethernet::Signal& signal, const udp::endpoint& from);
    void acceptOffer(std::uint64_t sender, const nethernet::Signal& signal, const udp::endpoint& from);
    bool takeAnswerBudget(const udp::endpoint& to);
    void drop(std::string_view why, const udp::endpoint& from, const std::string& detail);

    // signaling_bridge.cpp
    boost::asio::awaitable<void> bridge(RunPtr run, ConnectionPtr connection);
    boost::asio::awaitable<bool> collectCandidates(Run& run, Connection& connection);
    boost::asio::awaitable<Result<std::shared_ptr<NetherNetSession>>> connect(Run& run, Connection& connection,
                                                                             std::string& answer);
    Result<nethernet::Bytes> encodeSignal(const Connection& connection, nethernet::SignalType type,
                                          std::string data) const;
    void sendSignal(const Connection& connection, nethernet::SignalType type, std::string data);
    void sendPacket(const udp::endpoint& console, const nethernet::Bytes& packet);
    void refuse(const Key& key, const udp::endpoint& console, int code);

    const RelayConfig& config_;
    LogRepeats& logRepeats_;
    std::shared_ptr<udp::socket> socket_;
    RunPtr run_;
    std::uint64_t networkId_;
    std::string nonce_;
    std::optional<signaling::BaseUrl> signalingBase_;
    boost::asio::ip::address remoteAddress_;
    nethernet::Bytes response_;  // the discovery answer, built once per description
    std::map<Key, ConnectionPtr> connections_;
    HeardConsoles heard_;
    net::ReceiveBatch batch_;  // shared by the connections' forwarding, filled and sent without suspending
    // Answers and refusals, per console address like the pongs and in total.
    net::AddressRateLimit answerRate_;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
};

}  // namespace velderhop::relay
