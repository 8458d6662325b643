// Start and stop over and over while a console sends and the page polls:
// every call succeeds and no descriptor or thread is left behind.
#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

void startStopChurn(const Context& ctx, Report& report) {
    const std::string name = "start/stop churn";
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "churn");
    // One cycle first: the resolver's thread and such exist from then on.
    program.startLink(remote.port());
    program.stopLink();
    const int fdsBefore = program.fdCount();
    const int threadsBefore = program.threadCount();

    ApiPoller poller(program.apiPort(), 50ms);
    Console console(65536);
    const int cycles = static_cast<int>(ctx.seconds * 50);
    int failures = 0;
    std::string firstFailure;
    std::uint32_t seq = 0;
    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        try {
            program.startLink(remote.port());
            for (int k = 0; k < 5; ++k) console.send(seq++);
            console.receive(2ms);
            program.stopLink();
        } catch (const std::exception& e) {
            if (failures++ == 0) firstFailure = e.what();
        }
        console.send(seq++);  // into a closed port between runs
    }
    const double took = secondsSince(start);
    const auto latencies = poller.stop();
    std::this_thread::sleep_for(1s);  // the last run's sockets close as its tasks end
    const int fdsAfter = program.fdCount();
    const int threadsAfter = program.threadCount();

    report.figure(name, "cycles", std::to_string(cycles) + " in " + fixed(took, 1) + " s");
    report.check(name, "failed start or stop", failures == 0,
                 std::to_string(failures) + (firstFailure.empty() ? "" : " (" + firstFailure + ")"), "0");
    report.check(name, "descriptors before/after", fdsAfter <= fdsBefore,
                 std::to_string(fdsBefore) + "/" + std::to_string(fdsAfter), "after <= before");
    report.check(name, "threads before/after", threadsAfter <= threadsBefore,
                 std::to_string(threadsBefore) + "/" + std::to_string(threadsAfter), "after <= before");
    report.check(name, "status poll failures", latencies.failures == 0, std::to_string(latencies.failures), "0");
    report.atMost(name, "status poll p99", latencies.percentile(99), ctx.limits.apiP99Ms, 1, " ms");
    program.finish(report, name);
}

}  // namespace velderhop::stress
