// What a stranger on the network can make the relay hold or send: sessions
// from many source ports (one host, many hosts, a low limit of open files),
// pongs to a claimed source, and steps of the system clock. Throughout, the
// page answers and a well-behaved console joins and relays.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "cases.hpp"
#include "common/log.hpp"
#include "net.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

const std::vector<std::uint8_t> garbage(8, bench::payloadTag);

sockaddr_in addressOf(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    return a;
}

// 127.0.x.y for the n-th host of a crowd (never 127.0.0.1, the console's).
std::string crowdHost(int n) { return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250); }

// Sends `data` to the LAN port from `ports` new source ports of `host`, one
// socket at a time; `keep` holds the sockets open (else each closes at once).
void sendFromPorts(const std::string& host, int ports, const std::vector<std::uint8_t>& data,
                   std::vector<int>* keep = nullptr) {
    const sockaddr_in lan = addressOf("127.0.0.1", lanPort);
    for (int i = 0; i < ports; ++i) {
        const int fd = bench::openUdp(addressOf(host, 0), 16384);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&lan), sizeof lan);
        if (keep) keep->push_back(fd);
        else ::close(fd);
    }
}

// The sessions the status reports, or -1 when it does not answer.
long statusSessions(const Program& program) {
    try {
        const auto reply = program.api("GET", "/api/status", "", 5s);
        const auto at = reply.body.find("\"sessions\":");
        if (reply.status != 200 || at == std::string::npos) return -1;
        return std::atol(reply.body.c_str() + at + 11);
    } catch (const std::exception&) {
        return -1;
    }
}

// Polls until `done` or `limit`; seconds taken, or negative when it never held.
double secondsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        if (done()) return secondsSince(start);
        std::this_thread::sleep_for(200ms);
    }
    return -1;
}

std::chrono::milliseconds recovery(const Thresholds& limits) {
    return std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000));
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

// One datagram from each of 300 source ports of one host under a limit of 256
// open files; then 300 consoles of 100 hosts under a limit of 128. The page
// answers all along, and a console of its own host joins.
void sourcePorts(const Context& ctx, Report& report) {
    const std::string name = "source ports";
    const auto& limits = ctx.limits;
    bench::raiseOpenFileLimit(4096);
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    {
        Program program(ctx, "ports-256", 256);
        program.startLink(remote.port());
        ApiPoller poller(program.apiPort(), 20ms);
        std::vector<int> held;
        sendFromPorts("127.0.0.2", 300, garbage, &held);
        std::this_thread::sleep_for(1s);
        Console console;
        const std::size_t relayed = console.burst(0, 100, 200, recovery(limits));
        const long sessions = statusSessions(program);
        reportLatencies(report, name, "API", poller.stop(), limits);
        report.atLeast(name, "a console joins (limit 256)", static_cast<double>(relayed), 100, 0, "/100");
        report.atMost(name, "sessions of the flooding host", sessions < 0 ? 1e9 : static_cast<double>(sessions - 1),
                      limits.sessionsFromOneHost);
        report.atMost(name, "'Too many open files' lines", static_cast<double>(program.logLinesWith("Too many open files")), 0);
        report.atMost(name, "refusal lines (first + summary)",
                      static_cast<double>(program.logLinesWith("too many sessions from one address")), 2);
        closeAll(held);
        program.finish(report, name);
    }
    {
        const std::string name128 = "source ports, limit 128";
        Program program(ctx, "ports-128", 128);
        program.startLink(remote.port());
        ApiPoller poller(program.apiPort(), 20ms);
        std::vector<int> held;
        for (int host = 0; host < 100; ++host) sendFromPorts(crowdHost(host), 3, garbage, &held);
        std::this_thread::sleep_for(1s);
        const long sessions = statusSessions(program);
        reportLatencies(report, name128, "API", poller.stop(), limits);
        report.figure(name128, "sessions of 300 consoles", std::to_string(sessions));
        report.atMost(name128, "descriptors", program.fdCount(), 127);
        report.atMost(name128, "'Too many open files' lines",
                      static_cast<double>(program.logLinesWith("Too many open files")), 0);
        closeAll(held);
        program.finish(report, name128);
    }
}

// 15,000 source ports of one host, then 15,000 spread over 1,500 hosts, at a
// remote that never answers them: the caps hold, memory stays small, and once
// the unanswered sessions have ended a console joins.
void portFlood(const Context& ctx, Report& report) {
    const std::string name = "port flood";
    const auto& limits = ctx.limits;
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "port-flood");
    program.startLink(remote.port());
    const double rssBefore = program.peakRssMiB();
    remote.setMode(test::FakeBedrockServer::Mode::Silent);
    ApiPoller poller(program.apiPort(), 50ms);

    sendFromPorts("127.0.0.2", 15'000, garbage);
    const long oneHost = statusSessions(program);
    for (int host = 0; host < 1'500; ++host) sendFromPorts(crowdHost(host), 10, garbage);
    const long manyHosts = statusSessions(program);
    report.atMost(name, "sessions after 15,000 ports of one host", oneHost < 0 ? 1e9 : static_cast<double>(oneHost),
                  limits.sessionsFromOneHost);
    report.atMost(name, "sessions after 15,000 more of 1,500 hosts",
                  manyHosts < 0 ? 1e9 : static_cast<double>(manyHosts), limits.sessionsInTotal);
    report.figure(name, "peak RSS before", fixed(rssBefore, 1) + " MiB");
    report.atMost(name, "peak RSS", program.peakRssMiB(), limits.sessionFloodRssMiB, 1, " MiB");

    const auto limit = std::chrono::milliseconds(static_cast<int>(limits.unansweredEndS * 1000));
    const double ended = secondsUntil([&] { return statusSessions(program) == 0; }, limit);
    report.check(name, "unanswered sessions end", ended >= 0, ended >= 0 ? fixed(ended, 1) + " s" : "still open",
                 "within " + fixed(limits.unansweredEndS, 0) + " s");
    reportLatencies(report, name, "API", poller.stop(), limits);
    remote.setMode(test::FakeBedrockServer::Mode::Pong);
    Console console;
    report.atLeast(name, "a console joins after", static_cast<double>(console.burst(0, 100, 200, recovery(limits))),
                   100, 0, "/100");
    program.finish(report, name);
}

// Pings as fast as one socket can send them, claiming one address, then from
// 100 hosts at once, with the remote's description near its longest: the
// pongs that come back stay within the rates, whatever the pings.
void pongAmplification(const Context& ctx, Report& report) {
    const std::string name = "pong amplification";
    const auto& limits = ctx.limits;
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    // The remote's own name on the LAN (no name given at the start).
    remote.setDescription("MCPE;" + std::string(3'900, 'x') + ";800;1.21.0;1;10;1234;World;Survival;1;19132;19133;");
    Program program(ctx, "amplification");
    const auto started = program.api("POST", "/api/start", R"({"host":"127.0.0.1","port":)" +
                                                               std::to_string(remote.port()) + R"(,"motd":"","subMotd":""})");
    if (started.status != 200) throw std::runtime_error("start answered " + std::to_string(started.status));
    const sockaddr_in lan = addressOf("127.0.0.1", lanPort);
    const auto ping = bench::makePing(1, 2);
    const double seconds = std::max(2.0, ctx.seconds);

    // Sends from each socket in turn for `seconds`; counts what comes back.
    struct Tally {
        unsigned long long pings = 0, pongs = 0, pongBytes = 0;
        double sendingS = 0;  // from the first ping to the last
    };
    const auto pingFrom = [&](const std::vector<int>& fds) {
        Tally t;
        std::vector<std::uint8_t> in(65536);
        const auto start = Clock::now();
        while (secondsSince(start) < seconds + 1) {
            const bool sending = secondsSince(start) < seconds;
            for (int fd : fds) {
                if (sending &&
                    ::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&lan), sizeof lan) > 0) {
                    ++t.pings;
                    t.sendingS = secondsSince(start);
                }
                for (ssize_t n; (n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT)) > 0;) {
                    ++t.pongs;
                    t.pongBytes += static_cast<unsigned long long>(n);
                }
            }
            if (!sending) std::this_thread::sleep_for(10ms);
        }
        return t;
    };

    std::vector<int> one;
    for (int i = 0; i < 20; ++i) one.push_back(bench::openUdp(addressOf("127.0.0.1", 0), 1 << 20));
    const Tally toOne = pingFrom(one);
    closeAll(one);
    std::vector<int> crowd;
    for (int host = 0; host < 100; ++host) crowd.push_back(bench::openUdp(addressOf(crowdHost(host), 0), 1 << 20));
    const Tally toAll = pingFrom(crowd);
    closeAll(crowd);

    // A bucket starts full: one second's worth on top of the rate.
    const double perOne =
        (static_cast<double>(toOne.pongs) - limits.pongsPerSecondToOneAddress) / std::max(toOne.sendingS, 0.1);
    const double perAll =
        (static_cast<double>(toAll.pongs) - limits.pongsPerSecondInTotal) / std::max(toAll.sendingS, 0.1);
    report.figure(name, "pings to one address", std::to_string(toOne.pings) + " in " + fixed(seconds, 0) + " s");
    report.figure(name, "pong size", toOne.pongs ? std::to_string(toOne.pongBytes / toOne.pongs) + " bytes" : "none");
    report.atMost(name, "pongs a second to one address", perOne, limits.pongsPerSecondToOneAddress, 1);
    report.figure(name, "bytes out per byte in, one address",
                  fixed(static_cast<double>(toOne.pongBytes) / std::max(1.0, 33.0 * toOne.pings), 3));
    report.figure(name, "pings from 100 hosts", std::to_string(toAll.pings));
    report.atMost(name, "pongs a second in total", perAll, limits.pongsPerSecondInTotal, 1);
    report.check(name, "consoles still answered", toOne.pongs > 0, std::to_string(toOne.pongs) + " pongs", "> 0");
    Console console;
    report.atLeast(name, "a console relays", static_cast<double>(console.burst(0, 100, 200, recovery(limits))), 100, 0,
                   "/100");
    program.finish(report, name);
}

namespace {

class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whole seconds, replaced in one rename, so the program never reads half a file.
void writeShift(const std::string& file, long seconds) {
    std::ofstream(file + ".new") << seconds << "\n";
    std::rename((file + ".new").c_str(), file.c_str());
}

constexpr long day = 24 * 60 * 60;

// The last line of `log` that holds `text`, or "".
std::string lastLogLineWith(const std::string& log, const std::string& text) {
    const auto at = log.rfind(text);
    if (at == std::string::npos) return "";
    const auto begin = log.rfind('\n', at);
    const auto start = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(start, log.find('\n', at) - start);
}

}  // namespace

// The wall clock steps a day forward (NTP after a boot without a real-time
// clock), then two days back: a playing console keeps its session, and a
// session the remote never answered still ends on time. The program's wall
// clock alone is stepped (wall_clock_shift.cpp), not the machine's.
void clockJump(const Context& ctx, Report& report) {
    const std::string name = "clock jump";
    const auto& limits = ctx.limits;
    test::FakeBedrockServer remote;
    const std::string shiftFile = ctx.dir + "/clock-shift";
    writeShift(shiftFile, 0);
    std::unique_ptr<Program> started;
    {
        ScopedEnv env;
        env.set("LD_PRELOAD", VELDERHOP_WALL_CLOCK_SHIFT_LIBRARY);
        env.set("VELDERHOP_WALL_CLOCK_SHIFT", shiftFile);
        // A sanitizer build wants its runtime first; the shift only wraps the clock.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
        started = std::make_unique<Program>(ctx, "clock-jump");
    }
    Program& program = *started;
    program.startLink(remote.port());
    Console player;
    if (player.burst(0, 50, 200, recovery(limits)) != 50) throw std::runtime_error("the console does not relay");
    const std::size_t upstreams = remote.senders().size();

    writeShift(shiftFile, day);
    // A session's task tests idleness at every second without traffic.
    std::this_thread::sleep_for(3s);
    report.atLeast(name, "relayed after a day forward", static_cast<double>(player.burst(1000, 50, 200, recovery(limits))),
                   50, 0, "/50");
    report.check(name, "the console kept its session", remote.senders().size() == upstreams,
                 std::to_string(remote.senders().size() - upstreams) + " new upstream sockets", "0");

    // A datagram the remote never answers opens a session, then the clock steps back.
    remote.setMode(test::FakeBedrockServer::Mode::Silent);
    Console stray;
    stray.send(0);
    std::this_thread::sleep_for(500ms);
    writeShift(shiftFile, -day);
    const auto limit = std::chrono::milliseconds(static_cast<int>(limits.unansweredEndS * 1000));
    const double ended = secondsUntil([&] { return statusSessions(program) == 1; }, limit);
    report.check(name, "unanswered session ends after a step back", ended >= 0,
                 ended >= 0 ? fixed(ended, 1) + " s" : "still open", "within " + fixed(limits.unansweredEndS, 0) + " s");
    remote.setMode(test::FakeBedrockServer::Mode::Pong);
    report.atLeast(name, "relayed at the end", static_cast<double>(player.burst(2000, 50, 200, recovery(limits))), 50, 0,
                   "/50");
    // Without this the case would pass with a clock that never moved.
    program.stopLink();
    const std::string yesterday = logPrefix(std::chrono::system_clock::now() - std::chrono::hours(24)).substr(0, 10);
    const std::string stopped = lastLogLineWith(program.errors(), "proxy stopped");
    report.check(name, "the program's clock was stepped", stopped.starts_with(yesterday),
                 stopped.empty() ? "no stop logged" : stopped.substr(0, 10), yesterday);
    program.finish(report, name);
}

}  // namespace velderhop::stress
