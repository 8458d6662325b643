/*
 * Takes the relay through start, refused start, failed start, stop and restart, and checks after
 * each what the status reports, what was logged and whether datagrams still cross. Most tests make
 * one call at a time through the fixture and capture stderr around it to count log lines. The last
 * one overlaps a stop with a new start, using a remote that withholds its pongs so that the first
 * run cannot finish until the test allows it.
 */
#include <boost/asio/steady_timer.hpp>

#include "relay/relay_fixture.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using Lifecycle = RelayFixture;

TEST_F(Lifecycle, StatusOfAStoppedRelayHasOnlyTheFixedMembers) {
    const auto s = status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.version, "1.1.0");
    EXPECT_EQ(s.lanPort, 19132);
    EXPECT_EQ(s.sessions, 0);
    EXPECT_FALSE(s.remote || s.motd || s.subMotd || s.server);
}

TEST_F(Lifecycle, StartReportsTheRunAndLogsTheLanName) {
    testing::internal::CaptureStderr();
    auto started = start("", "");
    // The capture ends before the first assertion, so an early return cannot leave stderr captured
    // for the tests that follow.
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started.value()->MOTD, "Fake Server");
    EXPECT_NE(log.find("proxy started: 0.0.0.0:" + std::to_string(lan().port()) + " -> 127.0.0.1:" +
                       std::to_string(remote_.port()) + " (LAN name \"Fake Server\")"),
              std::string::npos)
        << log;

    const auto s = status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.remote, "127.0.0.1:" + std::to_string(remote_.port()));
    EXPECT_EQ(s.motd, "Fake Server") << "a blank override shows the remote's name";
    EXPECT_EQ(s.subMotd, "");
    EXPECT_EQ(s.server, started.value());
}

TEST_F(Lifecycle, StartWhileRunningIsRefusedAndTheRunContinuesUntouched) {
    ASSERT_TRUE(start("First"));
    TestConsole console;
    console.send(payload(4), lan());
    ASSERT_TRUE(console.receive());

    auto again = start("Second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a connection is already running; stop it first");

    const auto s = status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.motd, "First");
    // The session count and the echo below show that the refused start neither closed nor replaced
    // the running session.
    EXPECT_EQ(s.sessions, 1);
    console.send(payload(4), lan());
    EXPECT_TRUE(console.receive());
}

TEST_F(Lifecycle, AnOccupiedLanPortFailsTheStartAndLeavesItStopped) {
    asio::io_context other;
    // Port 0 lets the system pick a free port, which this socket then holds; the relay is
    // configured with that same endpoint, so its bind must fail.
    auto blocker = std::make_unique<udp::socket>(other, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    auto config = testConfig();
    config.lanEndpoint = blocker->local_endpoint();
    makeProxy(config);

    auto failed = start();
    ASSERT_FALSE(failed);
    const std::string prefix = "cannot use UDP " + std::to_string(config.lanEndpoint.port()) + " on this PC: ";
    // Searching backwards from position 0 can match only at the very start, so 0 means that the
    // message begins with the prefix.
    EXPECT_EQ(failed.error().message().rfind(prefix, 0), 0u) << failed.error().message();
    EXPECT_GT(failed.error().message().size(), prefix.size()) << "the cause is named";
    ASSERT_NE(failed.error().cause(), nullptr);
    EXPECT_FALSE(status().running);

    // Destroying the socket frees the port. The same proxy object is started again, so the failed
    // start must have left nothing behind that blocks it.
    blocker.reset();
    EXPECT_TRUE(start()) << "the same start succeeds once the port is free";
}

TEST_F(Lifecycle, StopEndsEverySessionAndLogsOnceAfterAllTasksEnded) {
    ASSERT_TRUE(start());
    std::vector<std::unique_ptr<TestConsole>> consoles;
    for (int i = 0; i < 3; ++i) {
        consoles.push_back(std::make_unique<TestConsole>());
        consoles.back()->send(payload(6), lan());
        ASSERT_TRUE(consoles.back()->receive());
    }
    ASSERT_EQ(status().sessions, 3);
    // Kept for the ping at the end, which must go to the port of the run that was stopped.
    const auto oldLan = lan();

    testing::internal::CaptureStderr();
    stop();
    stop();  // nothing runs: silent
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "proxy stopped"), 1) << log;
    // Ending the pending LAN read is part of a normal stop and must not be logged as an error.
    EXPECT_EQ(count(log, "LAN read error"), 0) << log;

    const auto s = status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.sessions, 0);
    EXPECT_FALSE(s.remote || s.motd || s.subMotd || s.server);
    consoles[0]->send(ping(), oldLan);
    EXPECT_FALSE(consoles[0]->receive(100ms)) << "nothing listens after a stop";
}

// A remote that answers the first ping (the start's) at once and holds its
// pongs to later ones until released, to keep a re-probe in flight for as
// long as a test needs, however loaded the machine.
class HoldingRemote {
public:
    HoldingRemote() : socket_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        // The first receive is queued before the thread exists; from then on buffer_, from_,
        // released_ and held_ are touched only on that thread and need no lock.
        receive();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HoldingRemote() {
        // Closing on the remote's thread makes the pending receive complete with an error, which
        // ends the chain of receives. With the work guard gone as well, run() returns and the join
        // can finish.
        asio::post(io_, [this] { socket_.close(); });
        work_.reset();
        thread_.join();
    }
    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    // Counted on the remote's thread and polled by the test's, hence atomic.
    std::atomic<int> pings{0};

    // Sends the held pongs, and answers at once from now on.
    void release() {
        // Posted, so it cannot run in the middle of a receive handler: a ping is either held
        // before this and sent here, or answered at once afterwards.
        asio::post(io_, [this] {
            released_ = true;
            for (auto& [pong, to] : held_) send(pong, to);
            held_.clear();
        });
    }

private:
    using Bytes = std::vector<std::uint8_t>;

    void receive() {
        // buffer_ and from_ serve one receive at a time, so the next is queued only after the
        // handler has finished with them.
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            if (isUnconnectedPing(std::span(buffer_.data(), n))) {
                // The name differs from the fixture remote's "Fake Server", so a result stored by
                // the wrong run shows in the status.
                Bytes pong = makePong(std::span(buffer_.data(), n), 7, "MCPE;Stale Run;594;1.20.0;1;10;7;;;;;;");
                // The increment comes first in the condition, so pings are counted after the
                // release too. The start's ping makes it 1 and is answered; the next makes it 2
                // and is held.
                if (++pings == 1 || released_)
                    send(pong, from_);
                else
                    held_.emplace_back(std::move(pong), from_);
            }
            receive();
        });
    }
    void send(const Bytes& pong, const udp::endpoint& to) {
        boost::system::error_code ignored;
        socket_.send_to(asio::buffer(pong), to, 0, ignored);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    udp::socket socket_;
    udp::endpoint from_;
    std::array<std::uint8_t, 4096> buffer_{};
    bool released_ = false;  // the remote's thread only
    std::vector<std::pair<Bytes, udp::endpoint>> held_;
    std::thread thread_;
};

// A start made while the previous stop still waits for that run's tasks:
// both finish, the stop logs once, and the ended run's late re-probe does not
// leak into the new run.
TEST_F(Lifecycle, AStartDuringAStopsWaitKeepsTheRunsApart) {
    auto config = testConfig();
    config.refreshPeriod = 30ms;
    config.refreshProbeTimeout = 120s;  // the held re-probe ends when the test releases it
    makeProxy(config);

    HoldingRemote holding;
    ASSERT_TRUE(await(proxy().Start("127.0.0.1", holding.port(), "", "")));
    TestConsole console;
    console.send(payload(3), lan());  // a session of the first run; this remote never echoes
    // Ping 1 was the start's own; ping 2 is the re-probe, whose pong is being held.
    ASSERT_TRUE(eventually([&] { return holding.pings.load() >= 2; })) << "a re-probe is in flight";

    testing::internal::CaptureStderr();
    // The stop is spawned first and not awaited. The start needs the old run to be out of the way
    // already, as a start while running is refused, yet it must not wait for that run's tasks.
    auto stopping = asio::co_spawn(io_, proxy().Stop(), asio::use_future);
    auto starting =
        asio::co_spawn(io_, optional(proxy().Start("127.0.0.1", remote_.port(), "", "")), asio::use_future);

    ASSERT_EQ(starting.wait_for(30s), std::future_status::ready);
    auto started = *starting.get();
    ASSERT_TRUE(started) << started.error().message();
    // A zero wait only looks at the future: the new run is up while the old stop is still pending.
    EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout) << "the stop still waits for the re-probe";
    holding.release();
    ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready) << "the stop must not wait for the new run";
    stopping.get();
    // Leaves time for a late store or a second log line from the ended run to show up before the
    // checks.
    std::this_thread::sleep_for(100ms);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "proxy stopped"), 1) << log;

    const auto s = status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.sessions, 0) << "the new run starts with no sessions";
    ASSERT_TRUE(s.server);
    EXPECT_EQ(s.server->MOTD, "Fake Server") << "the ended run's re-probe must not store into the new run";
}

}  // namespace
}  // namespace velderhop::test
