// The remote goes away while a console plays, then comes back on the same
// port: the console's game works again at once, and the log says so in a
// few lines rather than one per lost datagram.
#include <memory>

#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

void remoteOutage(const Context& ctx, Report& report) {
    const std::string name = "remote outage";
    const auto& limits = ctx.limits;
    auto remote = std::make_unique<test::FakeBedrockServer>();
    const std::uint16_t remotePort = remote->port();
    Program program(ctx, "remote-outage");
    program.startLink(remotePort);

    Console console;
    const std::size_t before = console.burst(0, 50, 200, 2s);
    report.atLeast(name, "relayed before the outage", static_cast<double>(before), 50, 0, "/50");

    const std::size_t linesBefore = program.errors().size();
    const int outages = ctx.shortRun ? 2 : 5;
    std::size_t worstRecovery = 0;
    std::uint32_t seq = 1000;
    std::size_t outageLines = 0;
    for (int round = 0; round < outages; ++round) {
        remote.reset();  // closes its port: the kernel answers with port unreachable
        const auto outageEnd = Clock::now() + 3s;
        while (Clock::now() < outageEnd) {
            console.send(seq++);
            console.receive(10ms);
        }
        remote = std::make_unique<test::FakeBedrockServer>(remotePort);
        const std::size_t back = console.burst(seq, 100, 200, std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000)));
        seq += 100;
        worstRecovery = round == 0 ? back : std::min(worstRecovery, back);
    }
    const std::string log = program.errors().substr(linesBefore);
    for (char c : log) outageLines += c == '\n';
    report.figure(name, "outages", std::to_string(outages) + " of 3 s, console sending 100/s");
    report.atLeast(name, "relayed after each return (worst)", static_cast<double>(worstRecovery), 100, 0, "/100");
    report.atMost(name, "log lines per outage", static_cast<double>(outageLines) / outages, limits.outageLogLines, 1);
    const auto status = program.api("GET", "/api/status");
    report.check(name, "status afterwards", status.status == 200, std::to_string(status.status), "200");
    program.finish(report, name);
}

}  // namespace velderhop::stress
