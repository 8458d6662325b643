// The remote goes away while a console plays, then comes back: its server
// closes and reopens the port, or the network to it fails (the PC's internet
// link drops). Each time the console's game works again at once, and the log
// says so in a few lines rather than one per lost datagram.
#include <cstdlib>
#include <functional>
#include <memory>

#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

// Routing rules change only in a network namespace of our own (scripts/stress
// makes one and says so); the machine's own rules are never touched.
bool inOwnNamespace() {
    const char* flag = std::getenv("VELDERHOP_STRESS_IN_NETNS");
    return flag && std::string(flag) == "1";
}

void run(const std::string& command) {
    if (std::system((command + " 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Outage {
    std::string label;
    std::function<void()> begin;
    std::function<void()> end;
};

}  // namespace

void remoteOutage(const Context& ctx, Report& report) {
    const std::string name = "remote outage";
    const auto& limits = ctx.limits;
    auto remote = std::make_unique<test::FakeBedrockServer>();
    const std::uint16_t remotePort = remote->port();
    Program program(ctx, "remote-outage");
    program.startLink(remotePort);

    Console console;
    report.atLeast(name, "relayed before the outages", static_cast<double>(console.burst(0, 50, 200, 2s)), 50, 0, "/50");

    // Sends to the remote's port fail with "Network is unreachable" while
    // the rule is in place; everything else (the page, the LAN port) works.
    const std::string unreachable =
        "to 127.0.0.1 ipproto udp dport " + std::to_string(remotePort) + " unreachable pref 10";
    std::vector<Outage> outages = {
        {"server closed", [&] { remote.reset(); },
         [&] { remote = std::make_unique<test::FakeBedrockServer>(remotePort); }},
    };
    if (inOwnNamespace()) {
        // The local table first decides for 127.0.0.1: move it behind our rule.
        run("ip rule add pref 100 table local && ip rule del pref 0 table local");
        outages.push_back({"network unreachable", [&] { run("ip rule add " + unreachable); },
                           [&] { run("ip rule del " + unreachable); }});
    } else {
        report.figure(name, "network unreachable", "skipped: not in a network namespace of our own");
    }

    const int rounds = ctx.shortRun ? 1 : 3;
    std::uint32_t seq = 1000;
    for (const auto& outage : outages) {
        std::size_t worst = 100;
        std::size_t lines = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::size_t logBefore = program.errors().size();
            outage.begin();
            const auto until = Clock::now() + 3s;
            for (auto next = Clock::now(); Clock::now() < until;) {
                console.send(seq++);
                next += 10ms;
                while (Clock::now() < next)
                    console.receive(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
            }
            outage.end();
            const auto back = console.burst(seq, 100, 200, std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000)));
            seq += 100;
            worst = std::min(worst, back);
            const std::string log = program.errors().substr(logBefore);
            for (char c : log) lines += c == '\n';
        }
        const std::string what = outage.label + ": ";
        report.figure(name, what + "outages", std::to_string(rounds) + " of 3 s, console sending 100/s");
        report.atLeast(name, what + "relayed after each (worst)", static_cast<double>(worst), 100, 0, "/100");
        report.atMost(name, what + "log lines per outage", static_cast<double>(lines) / rounds, limits.outageLogLines, 1);
    }
    const auto status = program.api("GET", "/api/status");
    report.check(name, "status afterwards", status.status == 200, std::to_string(status.status), "200");
    program.finish(report, name);
}

}  // namespace velderhop::stress
