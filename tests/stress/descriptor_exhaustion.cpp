// The program under a low limit of open files, flooded with consoles and
// connections until it has none left: it stays up, does not spin, answers
// the page again once connections go away, and a stop and a new start give
// a working link.
#include <unistd.h>

#include <memory>

#include "cases.hpp"
#include "net.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

constexpr int fileLimit = 128;
constexpr int consoles = 300;
constexpr int connections = 200;

// Asks for status until it answers 200 or `limit` passes; seconds taken, or
// a negative number when it never answered.
double secondsUntilStatusAnswers(const Program& program, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        try {
            if (program.api("GET", "/api/status", "", 2s).status == 200) return secondsSince(start);
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

}  // namespace

void descriptorExhaustion(const Context& ctx, Report& report) {
    const std::string name = "descriptor exhaustion";
    const auto& limits = ctx.limits;
    bench::raiseOpenFileLimit(4096);
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "descriptors", fileLimit);
    program.startLink(remote.port());
    const int fdsRunning = program.fdCount();

    std::vector<std::unique_ptr<Console>> crowd;
    for (int i = 0; i < consoles; ++i) {
        crowd.push_back(std::make_unique<Console>(65536));
        crowd.back()->send(0);
    }
    std::this_thread::sleep_for(2s);
    std::vector<int> held;
    for (int i = 0; i < connections; ++i)
        if (const int fd = connectTcp(program.apiPort()); fd >= 0) held.push_back(fd);

    // Out of descriptors, it should wait rather than spin on accept.
    const double cpuBefore = program.cpuSeconds();
    std::this_thread::sleep_for(3s);
    const double cpuShare = (program.cpuSeconds() - cpuBefore) / 3;
    report.figure(name, "descriptors (limit " + std::to_string(fileLimit) + ")",
                  std::to_string(fdsRunning) + " running, " + std::to_string(program.fdCount()) + " exhausted");
    report.figure(name, "connections held", std::to_string(held.size()));
    report.atMost(name, "CPU while exhausted", cpuShare, limits.exhaustedCpuShare, 2, " cores");
    report.check(name, "alive while exhausted", program.running(), program.running() ? "yes" : program.exitText(), "yes");

    for (int fd : held) ::close(fd);
    const double answered = secondsUntilStatusAnswers(program, std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000) + 2000));
    report.check(name, "page answers after connections close", answered >= 0,
                 answered >= 0 ? fixed(answered, 2) + " s" : "no answer", "within " + fixed(limits.recoveryS + 2, 0) + " s");

    std::size_t firstBack = 0;
    if (crowd.front()->echoed(0) || crowd.front()->burst(0, 1, 100, 1s)) firstBack = crowd.front()->burst(1, 50, 200, 2s);
    report.figure(name, "first console relayed after", std::to_string(firstBack) + "/50");

    try {
        program.stopLink();
        const int fdsStopped = program.fdCount();
        report.atMost(name, "descriptors after stop", fdsStopped, fdsRunning, 0);
        program.startLink(remote.port());
        crowd.clear();
        Console fresh;
        report.atLeast(name, "new console relayed after restart", static_cast<double>(fresh.burst(0, 100, 200, 3s)), 100, 0, "/100");
    } catch (const std::exception& e) {
        report.check(name, "stop and start after exhaustion", false, e.what(), "200");
    }
    program.finish(report, name);
}

}  // namespace velderhop::stress
