// The start-up link: retries while the server is down, logs each new failure
// once, and gives way to the user's Start or Stop and to the shutdown.
#include <chrono>
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/startup_link.hpp"
#include "discovery/probe.hpp"
#include "relay/proxy.hpp"
#include "support/fake_bedrock_server.hpp"
#include "support/named_case.hpp"

namespace velderhop::app {
namespace {

using ::velderhop::test::PrintTo;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::HasSubstr;

// A relay whose starts answer from a script, one entry per attempt: an error
// text, "" for success, or "throw". A start can be held open with `gate`.
class ScriptedRelay final : public control::api::RelayControl {
public:
    explicit ScriptedRelay(asio::io_context& io, std::vector<std::string> script)
        : gate(io, asio::steady_timer::time_point::min()), script_(std::move(script)) {}

    asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string, std::int64_t, std::string,
                                                           std::string) override {
        const std::string step = script_.at(std::min(starts, script_.size() - 1));
        ++starts;
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        if (step == "throw") throw std::runtime_error("boom");
        if (step.empty()) co_return discovery::RemoteInfoPtr(std::make_shared<discovery::RemoteInfo>());
        co_return Error(step);
    }
    asio::awaitable<void> Stop() override {
        ++stops;
        co_return;
    }
    asio::awaitable<relay::StatusSnapshot> Status() override { co_return relay::StatusSnapshot{}; }
    asio::awaitable<relay::LanSnapshot> Lan() override { co_return relay::LanSnapshot{}; }

    asio::steady_timer gate;  // expired: starts answer at once
    std::size_t starts = 0;
    std::size_t stops = 0;

private:
    std::vector<std::string> script_;
};

// The linker's task on a test-thread io_context, and what it logged.
struct LinkerRun {
    asio::io_context io;
    std::vector<std::string> logged;
    StartupLinker linker;
    std::optional<bool> linked;
    std::exception_ptr escaped;

    explicit LinkerRun(std::chrono::nanoseconds period)
        : linker(io.get_executor(), period, [this](std::string_view line) { logged.emplace_back(line); }) {}

    void spawn(control::api::RelayControl& relay, StartupLink link = {"mc.local", 19132, "", ""}) {
        asio::co_spawn(io, linker.run(relay, std::move(link)), [this](std::exception_ptr e, bool result) {
            escaped = e;
            linked = result;
        });
    }

    // Runs handlers until the task has ended; false if `limit` passes first.
    bool finish(std::chrono::steady_clock::duration limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!linked && std::chrono::steady_clock::now() < until) io.run_one_for(100ms);
        return linked.has_value();
    }

    // Runs handlers until `done` holds (no time passes on its own: the steps are ours).
    void runUntil(const std::function<bool()>& done) {
        while (!done() && io.run_one_for(10s)) {
        }
        ASSERT_TRUE(done());
    }
};

TEST(StartupLinkTest, LogsEachNewFailureOnceAndLinksWhenTheServerAnswers) {
    LinkerRun run(1ms);
    ScriptedRelay relay(run.io, {"no answer", "no answer", "no answer", "not a pong", "not a pong", "no answer", ""});
    run.spawn(relay, {"play.example.net", 19133, "Kids", ""});
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.linked, true);
    EXPECT_EQ(relay.starts, 7u);
    EXPECT_THAT(run.logged,
                ElementsAre("start-up link to play.example.net:19133 failed: no answer (trying again every 1 ms)",
                            "start-up link to play.example.net:19133 failed: not a pong (trying again every 1 ms)",
                            "start-up link to play.example.net:19133 failed: no answer (trying again every 1 ms)"));
}

TEST(StartupLinkTest, FirstAttemptThatSucceedsLogsNothing) {
    LinkerRun run(30s);
    ScriptedRelay relay(run.io, {""});
    run.spawn(relay);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.linked, true);
    EXPECT_EQ(relay.starts, 1u);
    EXPECT_TRUE(run.logged.empty());
}

// With an hour between tries, an end within the limit shows the wait was cut.
enum class HandOver { UserStart, UserStop, Shutdown };

class StartupLinkHandOverTest : public testing::TestWithParam<HandOver> {
protected:
    static asio::awaitable<void> userStart(UserRelayControl& user) {
        co_await user.Start("other.example.net", 19132, "", "");
    }

    // `user` must outlive the call it makes.
    static void handOver(LinkerRun& run, UserRelayControl& user) {
        switch (GetParam()) {
            case HandOver::UserStart:
                asio::co_spawn(run.io, userStart(user), asio::detached);
                break;
            case HandOver::UserStop:
                asio::co_spawn(run.io, user.Stop(), asio::detached);
                break;
            case HandOver::Shutdown:
                run.linker.handOver();
                break;
        }
    }
};

TEST_P(StartupLinkHandOverTest, EndsTheWaitForTheNextTry) {
    LinkerRun run(1h);
    ScriptedRelay relay(run.io, {"no answer"});
    run.spawn(relay);
    UserRelayControl user(relay, run.linker);
    run.runUntil([&] { return !run.logged.empty(); });  // the first try failed; the wait began
    handOver(run, user);
    ASSERT_TRUE(run.finish()) << "still waiting to try again";
    EXPECT_EQ(run.linked, false);
    EXPECT_FALSE(run.escaped);
    // The task's own tries: one; a user's Start is the user's and goes through.
    EXPECT_EQ(relay.starts, GetParam() == HandOver::UserStart ? 2u : 1u);
    EXPECT_EQ(relay.stops, GetParam() == HandOver::UserStop ? 1u : 0u);
}

TEST_P(StartupLinkHandOverTest, MakesTheTryUnderWayTheLast) {
    LinkerRun run(1ms);
    ScriptedRelay relay(run.io, {"no answer"});
    relay.gate.expires_at(asio::steady_timer::time_point::max());  // the try hangs until we let it go
    run.spawn(relay);
    UserRelayControl user(relay, run.linker);
    run.runUntil([&] { return relay.starts == 1; });
    handOver(run, user);
    relay.gate.expires_at(asio::steady_timer::time_point::min());  // wakes the waiting tries
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.linked, false);
    EXPECT_EQ(relay.starts, GetParam() == HandOver::UserStart ? 2u : 1u);
    // Its failure is still worth a line.
    EXPECT_THAT(run.logged, ElementsAre(HasSubstr("failed: no answer")));
}

INSTANTIATE_TEST_SUITE_P(Ways, StartupLinkHandOverTest,
                         testing::Values(HandOver::UserStart, HandOver::UserStop, HandOver::Shutdown),
                         [](const auto& info) {
                             switch (info.param) {
                                 case HandOver::UserStart: return "UserStart";
                                 case HandOver::UserStop: return "UserStop";
                                 case HandOver::Shutdown: return "Shutdown";
                             }
                             return "";
                         });

TEST(StartupLinkTest, AnExceptionEndsTheTaskWithALogLineAndGoesNoFurther) {
    LinkerRun run(1ms);
    ScriptedRelay relay(run.io, {"throw"});
    run.spawn(relay);
    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(run.escaped);
    EXPECT_EQ(run.linked, false);
    EXPECT_THAT(run.logged, ElementsAre("start-up link ended: boom"));
}

// The real relay against a server that starts answering 5 s after the first
// try; the relay's LAN side on a port of its own, not 19132.
TEST(StartupLinkTest, LinksToAServerThatStartsAnsweringLater) {
    test::FakeBedrockServer server;
    server.setMode(test::FakeBedrockServer::Mode::Silent);
    LinkerRun run(100ms);
    relay::RelayConfig config;
    config.lanEndpoint = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.probeTimeout = 200ms;
    relay::Proxy proxy(run.io.get_executor(), config);
    control::api::RelayControlOf proxyControl(proxy);

    asio::steady_timer later(run.io, 5s);
    later.async_wait([&](boost::system::error_code) { server.setMode(test::FakeBedrockServer::Mode::Pong); });
    run.spawn(proxyControl, {"127.0.0.1", server.port(), "Kids Room", "after school"});
    ASSERT_TRUE(run.finish(60s)) << "not linked";
    EXPECT_EQ(run.linked, true);
    EXPECT_GE(server.receivedCount(), 2u);  // it did have to try again
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // The first try's Start names both transports; its RakNet cause comes last.
    EXPECT_THAT(run.logged,
                ElementsAre(AllOf(StartsWith("start-up link to " + address +
                                             " failed: server answered neither a Bedrock ping (RakNet) nor NetherNet "
                                             "signaling (HTTP "),
                                  EndsWith("): server did not answer Bedrock ping: i/o timeout (trying again every "
                                           "100 ms)"))));

    std::optional<relay::StatusSnapshot> status;
    asio::co_spawn(run.io, proxy.Status(), [&](std::exception_ptr, relay::StatusSnapshot s) { status = s; });
    run.runUntil([&] { return status.has_value(); });
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->motd, "Kids Room");
    EXPECT_EQ(status->remote, address);

    bool stopped = false;
    asio::co_spawn(run.io, proxy.Stop(), [&](std::exception_ptr) { stopped = true; });
    run.runUntil([&] { return stopped; });
}

// A relay that records when its calls begin and end, around the real one.
class RecordingRelay final : public control::api::RelayControl {
public:
    explicit RecordingRelay(control::api::RelayControl& relay) : relay_(relay) {}

    asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port, std::string motd,
                                                           std::string subMotd) override {
        events.push_back("start");
        auto result = co_await relay_.Start(std::move(host), port, std::move(motd), std::move(subMotd));
        events.push_back("start ended");
        co_return result;
    }
    asio::awaitable<void> Stop() override { co_await relay_.Stop(); }
    asio::awaitable<relay::StatusSnapshot> Status() override { co_return co_await relay_.Status(); }
    asio::awaitable<relay::LanSnapshot> Lan() override { co_return co_await relay_.Lan(); }

    std::vector<std::string> events;

private:
    control::api::RelayControl& relay_;
};

// While a retry waits on a silent server, the status answers: the retry has
// not taken the relay (no Start begun) and will not until the server answers.
TEST(StartupLinkTest, StatusAnswersWhileARetryProbesASilentServer) {
    test::FakeBedrockServer server;
    server.setMode(test::FakeBedrockServer::Mode::Silent);
    asio::io_context io;
    relay::RelayConfig config;
    config.lanEndpoint = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.probeTimeout = 200ms;
    relay::Proxy proxy(io.get_executor(), config);
    control::api::RelayControlOf proxyControl(proxy);
    RecordingRelay relay(proxyControl);

    std::vector<std::string> logged;
    std::vector<std::string>& events = relay.events;
    StartupLinker linker(io.get_executor(), 1ms, [&](std::string_view line) { logged.emplace_back(line); },
                         [&](std::string host, std::int64_t port) -> asio::awaitable<Result<discovery::RemoteInfoPtr>> {
                             events.push_back("probe");
                             // Long enough that the status below comes first.
                             auto answered = co_await discovery::probeRemote(std::move(host), port, 3s);
                             events.push_back(answered ? "probe answered" : "probe failed");
                             co_return answered;
                         });
    std::optional<bool> linked;
    asio::co_spawn(io, linker.run(relay, {"127.0.0.1", server.port(), "", ""}),
                   [&](std::exception_ptr, bool result) { linked = result; });
    // In short steps: the server counts what it received on a thread of its own.
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < until) io.run_one_for(10ms);
        ASSERT_TRUE(done());
    };
    // The first try's Start, then the retry's own ping reaching the server.
    runUntil([&] { return server.receivedCount() >= 2 && events.size() >= 3; });
    ASSERT_THAT(events, ElementsAre("start", "start ended", "probe"));

    std::optional<relay::StatusSnapshot> status;
    asio::co_spawn(io, relay.Status(), [&](std::exception_ptr, relay::StatusSnapshot s) { status = s; });
    runUntil([&] { return status.has_value(); });
    EXPECT_FALSE(status->running);
    EXPECT_THAT(events, ElementsAre("start", "start ended", "probe")) << "the status came before the retry's end";

    // Once the server answers, the retry's probe succeeds and only then starts.
    server.setMode(test::FakeBedrockServer::Mode::Pong);
    runUntil([&] { return linked.has_value(); });
    EXPECT_EQ(linked, true);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 4], "probe");
    EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()),
                ElementsAre("probe answered", "start", "start ended"));
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"),
              std::count(events.begin(), events.end(), "probe answered") + 1)
        << "a Start only for the first try and after an answered probe";

    bool stopped = false;
    asio::co_spawn(io, proxy.Stop(), [&](std::exception_ptr) { stopped = true; });
    runUntil([&] { return stopped; });
}

}  // namespace
}  // namespace velderhop::app
