// The NetherNet side of a link, against a fake remote (HTTP signaling on
// 127.0.0.1, and a plain UDP socket as its ICE candidate) and fake consoles
// that speak 7551 with the program's codec. The relay never reads the
// forwarded datagrams, so plain UDP stands in for ICE, DTLS and SCTP.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "nethernet/discovery_packet.hpp"
#include "nethernet/server_data.hpp"
#include "relay/nethernet_console.hpp"
#include "relay/nethernet_listener.hpp"
#include "relay/relay_fixture.hpp"
#include "support/fake_signaling_server.hpp"
#include "support/nethernet_samples.hpp"
#include "support/private_network.hpp"

namespace velderhop::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;
using nethernet::SignalType;

// The first test expects these values back, the numbers as text (900 as "900") and gameType 1 as
// "Creative", so change both together.
constexpr const char* joinBody =
    R"({"name":"Remote Name","protocol":900,"version":"1.26.50","level":"Remote Level","players":3,)"
    R"("maxPlayers":10,"gameType":1})";

// Splits at CRLF. A closing CRLF adds no empty line, so "a\r\nb\r\n" gives "a" and "b"; a blank
// line in the middle is kept as an empty string.
std::vector<std::string> lines(const std::string& sdp) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < sdp.size()) {
        auto end = sdp.find("\r\n", at);
        // A last line without CRLF runs to the end of the text; the step of two below then passes
        // the size and ends the loop.
        if (end == std::string::npos) end = sdp.size();
        out.push_back(sdp.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// With position 0, rfind tries the start of the line only, which makes it a prefix test.
bool isCandidate(const std::string& line) { return line.rfind("a=candidate:", 0) == 0; }

// The flag names the kind that is removed: true drops the candidate lines, false leaves nothing
// but them. The order of what remains is kept.
std::vector<std::string> without(std::vector<std::string> all, bool candidates) {
    std::erase_if(all, [&](const std::string& l) { return isCandidate(l) == candidates; });
    return all;
}

// "candidate:<foundation> 1 udp <priority> <address> <port> typ host ..." split at spaces.
std::vector<std::string> fields(const std::string& candidate) {
    std::istringstream in(candidate);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

FakeSignalingServer::Reply reply(unsigned status, std::string contentType, std::string body) {
    FakeSignalingServer::Reply r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
}

// Both replies of the fake signaling server are in place before a test starts the relay. A test
// may swap the answer later with setAnswer, even while the relay runs.
class NetherNetLink : public RelayFixture {
protected:
    // The peer's socket has to exist before the body runs, because the answer names the port that
    // socket was given.
    NetherNetLink() : remotePeer_("127.0.0.1") {
        signaling_.setJoinReply(reply(200, "application/json", joinBody));
        setAnswer(200, remoteAnswer(remotePeer_.endpoint().port()));
    }

    void setAnswer(unsigned status, std::string body) {
        signaling_.setOfferReply(reply(status, "application/sdp", std::move(body)));
    }

    // Keeps only the POSTs from everything the signaling server recorded, so that the tests can
    // count offers alone.
    std::vector<FakeSignalingServer::Request> offers() const {
        auto all = signaling_.requests();
        std::erase_if(all, [](const auto& r) { return r.method != "POST"; });
        return all;
    }

    // Port 0 lets the system pick a free discovery port, so tests have to ask for it through
    // discoveryPort once the relay runs.
    relay::RelayConfig netherNetConfig() {
        auto config = testConfig();
        config.netherNetEndpoint = udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        // The console sends its candidates at once: the wait ends at the
        // pause, and the limits leave a loaded machine ample time.
        config.candidateQuiet = 1s;
        // Together with the pause of one second this stays well inside the ten seconds that
        // connect waits for its answer.
        config.candidateWaitLimit = 3s;
        config.offerTimeout = 10s;
        return config;
    }

    // A remote that speaks NetherNet only: nothing answers UDP on its port.
    Result<discovery::RemoteInfoPtr> startNetherNet(std::string motd = "", std::string subMotd = "") {
        // This replaces the proxy with one on the standard config; a test that needs another
        // config calls makeProxy and Start itself.
        makeProxy(netherNetConfig());
        return await(proxy().Start("127.0.0.1", signaling_.port(), std::move(motd), std::move(subMotd)));
    }

    // Runs on the relay's thread through await, as lan() does. The proxy is a parameter and not a
    // capture, because parameters live in the coroutine's frame while captures belong to the
    // temporary lambda. Without a port the test fails and gets an empty endpoint.
    udp::endpoint discoveryPort() {
        auto ep = await([](relay::Proxy& p) -> asio::awaitable<std::optional<udp::endpoint>> {
            co_return p.netherNetEndpoint();
        }(proxy()));
        EXPECT_TRUE(ep) << "no NetherNet discovery port";
        return ep.value_or(udp::endpoint());
    }

    // Gives 0 when the relay has no NetherNet id, without failing the test itself.
    std::uint64_t relayId() {
        return await([](relay::Proxy& p) -> asio::awaitable<std::optional<std::uint64_t>> {
                   co_return p.netherNetId();
               }(proxy()))
            .value_or(0);
    }

    // Offers with the console's candidates and returns the answer it got.
    std::optional<nethernet::Signal> connect(NetherNetConsole& console, std::uint64_t connection) {
        const auto to = discoveryPort();
        const auto id = relayId();
        // The request has to go ahead of its candidates: a candidate for a connection nobody
        // opened is garbage to the relay.
        console.signal(to, id, SignalType::connectRequest, connection, gameOffer);
        for (const auto& c : consoleCandidates) console.signal(to, id, SignalType::candidateAdd, connection, c);
        // This is the first signal to arrive, be it a connectResponse or a connectError. The
        // candidate that follows a response stays unread in the socket for the caller.
        return console.receiveSignal(10s);
    }

    FakeSignalingServer signaling_;
    TestConsole remotePeer_;  // where the remote's answer says its datagrams come from
};

// The remote info comes from the join body, while the LAN entry shows the names given to Start
// with the remote's game type and player counts.
TEST_F(NetherNetLink, ANetherNetOnlyRemoteStartsWithItsJoinInfoAndAnswersDiscovery) {
    auto started = startNetherNet("LAN Name", "LAN Sub");
    ASSERT_TRUE(started) << started.error().message();
    const auto& info = *started.value();
    EXPECT_EQ(info.MOTD, "Remote Name");
    EXPECT_EQ(info.SubMOTD, "Remote Level");
    EXPECT_EQ(info.Protocol, "900");
    EXPECT_EQ(info.Version, "1.26.50");
    EXPECT_EQ(info.Players, "3");
    EXPECT_EQ(info.MaxPlayers, "10");
    EXPECT_EQ(info.GameMode, "Creative");
    EXPECT_EQ(status().transports, std::vector<std::string>{"nethernet"});
    EXPECT_EQ(status().motd, "LAN Name");

    TestConsole rakNetConsole;
    // Sent before the discovery exchange and checked after it, so the relay has had that whole
    // exchange, and 200 ms more, to answer.
    rakNetConsole.send(ping(), lan());
    NetherNetConsole console(0x1122334455667788);
    console.request(discoveryPort());
    const auto answer = console.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->senderId, relayId());
    const auto* response = std::get_if<nethernet::DiscoveryResponse>(&answer->body);
    ASSERT_NE(response, nullptr);
    const auto data = nethernet::decodeServerData(response->serverData);
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data.value().serverName, "LAN Name");
    EXPECT_EQ(data.value().levelName, "LAN Sub");
    EXPECT_EQ(data.value().gameType, 1);
    EXPECT_EQ(data.value().playerCount, 3);
    EXPECT_EQ(data.value().maxPlayerCount, 10);
    EXPECT_EQ(data.value().transportLayer, nethernet::transportLayerNetherNet);
    EXPECT_EQ(data.value().connectionType, nethernet::connectionTypeLanSignaling);
    EXPECT_FALSE(rakNetConsole.receive(200ms)) << "a NetherNet-only remote gets no RakNet entry";

    const auto lanSeen = await(proxy().Lan());
    ASSERT_EQ(lanSeen.consoles.size(), 1u);
    EXPECT_EQ(lanSeen.consoles[0].transport, "nethernet");
    // The one discovery request counts as a ping; the RakNet console's ping adds neither to this
    // count nor to the list.
    EXPECT_EQ(lanSeen.consoles[0].pings, 1);
    EXPECT_EQ(lanSeen.transports, std::vector<std::string>{"nethernet"});
}

TEST_F(NetherNetLink, BridgesTheOfferAndForwardsDatagramsBothWays) {
    ASSERT_TRUE(startNetherNet());
    NetherNetConsole console(0xC0FFEE);
    const auto answered = connect(console, 42);
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->type, SignalType::connectResponse) << answered->data;
    EXPECT_EQ(answered->connectionId, 42u);

    // The remote got one complete offer for the console's network id: every
    // line of the console's, and its trickled candidates.
    const auto posted = offers();
    ASSERT_EQ(posted.size(), 1u);
    // The id stands in the path in decimal: 0xC0FFEE becomes 12648430.
    EXPECT_EQ(posted[0].target, "/v1/join/" + std::to_string(0xC0FFEE));
    EXPECT_EQ(posted[0].contentType, "application/sdp");
    const auto sent = lines(posted[0].body);
    // The body is compared in two halves, the other lines and the candidates, each in order; where
    // the candidates stand among the lines is left open. Signals carry candidates without the "a="
    // that an SDP line has.
    EXPECT_EQ(without(sent, true), lines(gameOffer));
    EXPECT_EQ(without(sent, false),
              (std::vector<std::string>{"a=" + consoleCandidates[0], "a=" + consoleCandidates[1]}));

    // The answer: every line as the remote wrote it but its candidates, which
    // are our one host candidate, also sent on its own.
    const std::string answer = remoteAnswer(remotePeer_.endpoint().port());
    // Candidates are taken out on both sides, since the remote's own must not reach the console.
    EXPECT_EQ(without(lines(answered->data), true), without(lines(answer), true));
    const auto inline_ = without(lines(answered->data), false);
    ASSERT_EQ(inline_.size(), 1u) << answered->data;
    const auto trickled = console.receiveSignal();
    ASSERT_TRUE(trickled);
    EXPECT_EQ(trickled->type, SignalType::candidateAdd);
    EXPECT_EQ(trickled->connectionId, 42u);
    EXPECT_EQ(inline_[0], "a=" + trickled->data);
    const auto ours = fields(trickled->data);
    // Index 7 is read below, so a shorter candidate has to end the test here.
    ASSERT_GE(ours.size(), 8u) << trickled->data;
    EXPECT_EQ(ours[2], "udp");
    EXPECT_EQ(ours[4], "127.0.0.1");
    EXPECT_EQ(ours[7], "host");
    EXPECT_NE(trickled->data.find(" ufrag Remo"), std::string::npos) << trickled->data;
    const udp::endpoint candidate(asio::ip::make_address_v4(ours[4]),
                                  static_cast<std::uint16_t>(std::stoi(ours[5])));

    // Datagrams both ways, unchanged; the remote sees the relay's upstream port.
    const Bytes check = payload(120, 0x00);
    // The console must speak first: the remote learns the relay's upstream port only from the
    // datagram that arrives.
    console.socket().send(check, candidate);
    const auto atRemote = remotePeer_.receive();
    ASSERT_TRUE(atRemote);
    EXPECT_EQ(atRemote->data, check);
    EXPECT_NE(atRemote->from.port(), candidate.port());
    // Another size and first byte than the console's datagram, so an echo of that one could not
    // pass for the reply.
    const Bytes reply = payload(1200, 0x17);
    remotePeer_.send(reply, atRemote->from);
    const auto atConsole = console.socket().receive();
    ASSERT_TRUE(atConsole);
    EXPECT_EQ(atConsole->data, reply);
    // The reply has to come from the candidate's own address and port, the only ones the console
    // was told about.
    EXPECT_EQ(atConsole->from, candidate);
    EXPECT_EQ(status().sessions, 1);
}

TEST_F(NetherNetLink, AFailedOfferGetsConnectErrorAndALogLineWithTheRemotesAnswer) {
    // Within the signaling client's 64 KiB but past what one datagram on the
    // discovery port carries.
    auto oversized = remoteAnswer(remotePeer_.endpoint().port());
    // Name, padding and line end bring the body to 65,514 bytes: 12 for the name, 65,500 less the
    // answer's size, and 2 for CRLF. That is below 65,536 but above the 65,507 that a UDP datagram
    // over IPv4 can carry. An answer already past 65,500 would make the subtraction wrap.
    oversized += "a=x-padding:" + std::string(65'500 - oversized.size(), 'p') + "\r\n";
    const struct {
        unsigned status;
        std::string body;
        std::string code;
        std::string logged;
    } cases[] = {
        {500, "server overloaded", "35", "server overloaded"},
        {404, "", "35", "404"},
        {200, "", "35", ""},  // no answer to take
        {200, oversized, "35", "does not fit a LAN datagram"},
    };
    // One relay goes through all the cases, so a failed offer must also leave it able to take the
    // next.
    ASSERT_TRUE(startNetherNet());
    std::uint64_t connection = 1;
    for (const auto& c : cases) {
        setAnswer(c.status, c.body);
        // Each case gets a console and a connection number of its own, from 0xBAD1 with 1 to
        // 0xBAD4 with 4, so no state carries over from the case before.
        NetherNetConsole console(0xBAD0 + connection);
        testing::internal::CaptureStderr();
        const auto answered = connect(console, connection++);
        // Taken before the assertion, whose early return would leave stderr captured. The relay
        // has to have logged the failure by the time its answer arrives.
        const auto log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered) << c.status;
        EXPECT_EQ(answered->type, SignalType::connectError) << c.status;
        EXPECT_EQ(answered->data, c.code) << c.status;
        EXPECT_NE(log.find("NetherNet connection from 127.0.0.1:" + std::to_string(console.endpoint().port()) +
                           " failed: "),
                  std::string::npos)
            << log;
        // The message is cut to 2,000 characters to keep a failure readable should the log be
        // long.
        EXPECT_NE(log.find(c.logged), std::string::npos) << log.substr(0, 2000);
    }
    EXPECT_EQ(status().sessions, 0);
}

TEST_F(NetherNetLink, GarbageOnTheDiscoveryPortIsDroppedAndDiscoveryGoesOn) {
    ASSERT_TRUE(startNetherNet());
    const auto to = discoveryPort();
    const auto id = relayId();
    auto valid = nethernet::encodeDiscoveryPacket({7, nethernet::DiscoveryRequest{}}).value();
    auto badMac = valid;
    // A single flipped bit in a packet that is otherwise exactly as encoded.
    badMac[3] ^= 0x01;
    auto truncated = valid;
    truncated.resize(valid.size() - 5);
    // A length field that claims more than the packet holds.
    auto plain =
        nethernet::formatDiscoveryPlainText({7, nethernet::DiscoveryMessage{id, "CONNECTREQUEST 1 x"}}).value();
    // Two bytes of 0xFF read as 65,535 in either byte order. The text is sealed after the change,
    // so the packet is intact outside and only its contents lie.
    plain[0] = 0xFF;
    plain[1] = 0xFF;
    const auto lying = nethernet::sealDiscoveryPlainText(plain).value();
    // Takes the text as it is, without formatSignal, so that malformed signals can travel in
    // properly encoded packets.
    auto signal = [&](std::uint64_t recipient, const std::string& text) {
        return nethernet::encodeDiscoveryPacket({7, nethernet::DiscoveryMessage{recipient, text}}).value();
    };
    // The list goes from outside to inside: raw bytes, then damaged packets, then sound packets
    // with messages the relay must not act on. The last is a proper offer, addressed to another
    // host's id.
    const std::vector<Bytes> garbage = {
        {},
        {0x00},
        Bytes(63, 0xAB),
        Bytes(4000, 0x5A),
        badMac,
        truncated,
        lying,
        signal(id, "HELLO 1 data"),
        signal(id, "CONNECTREQUEST notanumber x"),
        signal(id, "CANDIDATEADD 99 candidate:1 1 udp 1 1.2.3.4 5 typ host"),
        signal(id + 1, "CONNECTREQUEST 1 " + gameOffer),
    };
    TestConsole sender;
    testing::internal::CaptureStderr();
    // Eleven datagrams in 200 rounds make 2,200, against the eight log lines allowed below.
    for (int round = 0; round < 200; ++round)
        for (const auto& g : garbage) sender.send(g, to);

    // The flood may overflow the socket's buffer: ask again, as a console does.
    NetherNetConsole console(0x51);
    std::optional<nethernet::DiscoveryPacket> answer;
    for (int attempt = 0; attempt < 20 && !answer; ++attempt) {
        console.request(to);
        answer = console.receive(1s);
    }
    // The capture ends before the first assertion that can return early.
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << "discovery still answers";
    EXPECT_TRUE(std::holds_alternative<nethernet::DiscoveryResponse>(answer->body));
    EXPECT_FALSE(sender.receive(200ms)) << "garbage gets no answer";
    EXPECT_TRUE(offers().empty()) << "a message for another host starts nothing";
    std::size_t logged = 0;
    // Each search starts one past the last hit, so every line is counted once.
    for (auto at = log.find("NetherNet datagram from"); at != std::string::npos;
         at = log.find("NetherNet datagram from", at + 1))
        ++logged;
    EXPECT_LE(logged, 8u) << "a flood is summarised, not logged line by line:\n" << log;
    EXPECT_TRUE(status().running);
}

TEST_F(NetherNetLink, OffersBeyondAConsolesLimitAreRefusedAtOnce) {
    ASSERT_TRUE(startNetherNet());
    const auto to = discoveryPort();
    const auto id = relayId();
    NetherNetConsole console(0x77);
    constexpr std::uint64_t limit = relay::NetherNetLimits::connectionsPerConsole;
    // Requests 1 to limit + 1 go out without candidates, so those within the limit stay pending
    // through the pause and the last one finds the console's places taken.
    for (std::uint64_t c = 1; c <= limit + 1; ++c) console.signal(to, id, SignalType::connectRequest, c, gameOffer);

    // The refusal comes before the others' answers, which wait for the pause.
    const auto first = console.receiveSignal();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, SignalType::connectError);
    EXPECT_EQ(first->connectionId, limit + 1);
    std::vector<std::uint64_t> answered;
    // Up to eight signals are due, an answer and a candidate for each of four connections, in no
    // fixed order. These reads take the first four, whatever they are, and the loop below takes
    // the rest until a second of silence.
    for (std::uint64_t c = 1; c <= limit; ++c) {
        const auto s = console.receiveSignal(10s);
        ASSERT_TRUE(s);
        if (s->type == SignalType::connectResponse) answered.push_back(s->connectionId);
    }
    // Each answer is followed by its candidate: count the answers only.
    while (auto s = console.receiveSignal(1s))
        if (s->type == SignalType::connectResponse) answered.push_back(s->connectionId);
    std::sort(answered.begin(), answered.end());
    // The list is written out for a limit of four; a change to connectionsPerConsole has to change
    // it too.
    EXPECT_EQ(answered, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(NetherNetLink, AConnectionTheRemoteNeverAnswersEndsAfterTheShortLimit) {
    // Kept in a variable because the clock is moved by its limit below.
    auto config = netherNetConfig();
    makeProxy(config);
    ASSERT_TRUE(await(proxy().Start("127.0.0.1", signaling_.port(), "", "")));
    NetherNetConsole console(0x99);
    // The signaling answers, but the remote peer sends no datagram, so the limit for unanswered
    // connections applies.
    const auto answered = connect(console, 5);
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->type, SignalType::connectResponse);
    ASSERT_EQ(status().sessions, 1);

    // The idle clock moves only when a test moves it. At exactly the limit the session must live,
    // and one nanosecond more ends it, which pins the comparison as strictly greater.
    idleClock_ += config.unansweredIdleLimitNanos;
    // The fixture's read deadline is 20 ms, so a session that ended too early would have had about
    // five chances to show it.
    std::this_thread::sleep_for(100ms);  // several read deadlines
    EXPECT_EQ(status().sessions, 1) << "not before the limit";
    idleClock_ += 1;
    EXPECT_TRUE(eventually([&] { return status().sessions == 0; }));
}

TEST_F(NetherNetLink, StopEndsTheDiscoveryPortAndEveryConnection) {
    ASSERT_TRUE(startNetherNet());
    const auto to = discoveryPort();
    NetherNetConsole console(0xAB);
    const auto answered = connect(console, 3);
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->type, SignalType::connectResponse);
    const auto trickled = console.receiveSignal();
    ASSERT_TRUE(trickled);
    const auto ours = fields(trickled->data);
    const udp::endpoint candidate(asio::ip::make_address_v4(ours[4]),
                                  static_cast<std::uint16_t>(std::stoi(ours[5])));
    // Shows that the path works before the stop; without it the silence afterwards would prove
    // nothing.
    console.socket().send(payload(10), candidate);
    ASSERT_TRUE(remotePeer_.receive());

    stop();
    EXPECT_FALSE(status().running);
    console.socket().send(payload(10), candidate);
    EXPECT_FALSE(remotePeer_.receive(300ms)) << "the connection is closed";
    // Both ports are free again.
    asio::io_context io;
    boost::system::error_code ec;
    udp::socket again(io, udp::v4());
    // Binding to the very same address and port fails while another socket still holds it. The
    // overload with an error code reports that without throwing.
    again.bind(to, ec);
    EXPECT_FALSE(ec) << ec.message();
    udp::socket candidateAgain(io, udp::v4());
    candidateAgain.bind(candidate, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(NetherNetLink, ARemoteSpeakingBothKeepsItsPongAndAddsNetherNet) {
    // Signaling runs over TCP and the Bedrock ping over UDP, so both fakes can share one port
    // number, the one given to Start.
    FakeSignalingServer both(std::nullopt, remote_.port());
    both.setJoinReply(reply(200, "application/json", joinBody));
    makeProxy(netherNetConfig());
    auto started = await(proxy().Start("127.0.0.1", remote_.port(), "", ""));
    ASSERT_TRUE(started) << started.error().message();
    // The join body says "Remote Name", so this value can only have come from the pong.
    EXPECT_EQ(started.value()->MOTD, "Fake Server") << "the pong's description";
    EXPECT_EQ(status().transports, (std::vector<std::string>{"raknet", "nethernet"}));

    TestConsole rakNetConsole;
    rakNetConsole.send(ping(), lan());
    EXPECT_TRUE(rakNetConsole.receive());
    NetherNetConsole console(0x5);
    console.request(discoveryPort());
    const auto answer = console.receive();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<nethernet::DiscoveryResponse>(answer->body));
}

TEST_F(NetherNetLink, ARemoteAnsweringNeitherFailsTheStartNamingBoth) {
    remote_.setMode(FakeBedrockServer::Mode::Silent);
    auto config = netherNetConfig();
    // Here the probe does run into its limit, and the fixture's ten seconds would be waited out in
    // full.
    config.probeTimeout = 300ms;
    makeProxy(config);
    // Nothing serves HTTP at the fake's port: the signaling is refused at once.
    auto failed = await(proxy().Start("127.0.0.1", remote_.port(), "", ""));
    ASSERT_FALSE(failed);
    const std::string message = failed.error().message();
    // Position 0 checks the start of the message, and the next check its end; the HTTP error
    // between them is only searched for the URL.
    EXPECT_EQ(message.rfind("server answered neither a Bedrock ping (RakNet) nor NetherNet signaling (HTTP ", 0), 0u)
        << message;
    const std::string rakNet = "): server did not answer Bedrock ping: i/o timeout";
    // The min keeps the subtraction from wrapping when the message is shorter than the expected
    // ending.
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), rakNet.size())), rakNet) << message;
    EXPECT_NE(message.find("http://127.0.0.1:" + std::to_string(remote_.port())), std::string::npos) << message;
    EXPECT_FALSE(status().running);
}

// The default discovery port in a network of its own: a RakNet remote leaves
// it free.
TEST_F(NetherNetLink, ARakNetOnlyRemoteLeavesTheNetherNetPortAlone) {
    VELDERHOP_REQUIRE_PRIVATE_NETWORK();
    auto config = netherNetConfig();
    // A fixed port, unlike the usual 0, so that the bind at the end can try the same one.
    config.netherNetEndpoint = udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 7551);
    makeProxy(config);
    auto started = await(proxy().Start("127.0.0.1", remote_.port(), "", ""));
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(status().transports, std::vector<std::string>{"raknet"});
    EXPECT_FALSE(await([](relay::Proxy& p) -> asio::awaitable<std::optional<udp::endpoint>> {
        co_return p.netherNetEndpoint();
    }(proxy())));
    asio::io_context io;
    boost::system::error_code ec;
    udp::socket free(io, udp::v4());
    // Succeeds only if the running relay has not taken the port, which the empty endpoint above
    // does not show by itself.
    free.bind(config.netherNetEndpoint, ec);
    EXPECT_FALSE(ec) << "7551 is taken: " << ec.message();
}

}  // namespace
}  // namespace velderhop::test
