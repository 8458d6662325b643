// Ctrl+C while a link carries 200 consoles, a flood arrives and the page
// polls: the program ends with status 0, promptly.
#include <memory>

#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

void sigintUnderLoad(const Context& ctx, Report& report) {
    const std::string name = "SIGINT under load";
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "sigint");
    program.startLink(remote.port());
    std::vector<std::unique_ptr<Console>> consoles;
    for (int i = 0; i < 200; ++i) {
        // One a host: the program holds only a few sessions an address.
        consoles.push_back(std::make_unique<Console>(65536, "127.0.2." + std::to_string(1 + i)));
        consoles.back()->send(0);
    }
    std::vector<std::unique_ptr<ApiPoller>> pollers;
    for (int i = 0; i < 8; ++i) pollers.push_back(std::make_unique<ApiPoller>(program.apiPort(), 10ms));
    DatagramFlood flood(64);
    std::this_thread::sleep_for(2s);

    const auto grace = std::chrono::milliseconds(static_cast<int>(ctx.limits.sigintExitS * 1000) + 5000);
    const auto [exit, seconds] = program.interrupt(grace);
    flood.stop();
    pollers.clear();
    report.check(name, "exit status", exit == "exit 0", exit, "exit 0");
    report.atMost(name, "time to exit", seconds, ctx.limits.sigintExitS, 2, " s");
    program.finish(report, name, true);
}

}  // namespace velderhop::stress
