// The program under a low limit of open files: page connections that stay
// open take every descriptor, then consoles arrive and find none left for
// their sessions. The program stays up and does not spin; once the
// connections close the page answers again, a new console relays, and a stop
// and a new start give a working link.
#include <sys/socket.h>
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
    // UBSan checks the type of an object behind a virtual call by probing its
    // memory through a pipe. With every descriptor taken that probe fails and
    // the sanitizer reports each such call as an invalid object, so under a
    // sanitizer build this case would only measure the sanitizer. The Release
    // run (make stress) covers it.
    if (ctx.sanitized) {
        report.figure(name, "skipped", "sanitizer build: its checks need free descriptors");
        return;
    }
    const auto& limits = ctx.limits;
    bench::raiseOpenFileLimit(4096);
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "descriptors", fileLimit);
    program.startLink(remote.port());
    const int fdsRunning = program.fdCount();

    // Each connection asks once and then idles between requests, which the
    // server allows without a time limit: together they hold every descriptor.
    std::vector<int> held;
    const std::string request =
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program.apiPort()) + "\r\n\r\n";
    for (int i = 0; i < connections; ++i) {
        const int fd = connectTcp(program.apiPort());
        if (fd < 0) break;
        held.push_back(fd);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(1s);
    std::vector<std::unique_ptr<Console>> crowd;
    for (int i = 0; i < consoles; ++i) {
        crowd.push_back(std::make_unique<Console>(65536));
        crowd.back()->send(0);
    }

    // Out of descriptors, it should wait rather than spin on accept.
    const double cpuBefore = program.cpuSeconds();
    std::this_thread::sleep_for(3s);
    const double cpuShare = (program.cpuSeconds() - cpuBefore) / 3;
    report.figure(name, "descriptors (limit " + std::to_string(fileLimit) + ")",
                  std::to_string(fdsRunning) + " running, " + std::to_string(program.fdCount()) + " exhausted");
    report.figure(name, "connections held, consoles", std::to_string(held.size()) + ", " + std::to_string(consoles));
    report.atMost(name, "CPU while exhausted", cpuShare, limits.exhaustedCpuShare, 2, " cores");
    report.check(name, "alive while exhausted", program.running(), program.running() ? "yes" : program.exitText(), "yes");

    for (int fd : held) ::close(fd);
    const auto wait = std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000));
    const double answered = secondsUntilStatusAnswers(program, wait);
    report.check(name, "page answers once connections close", answered >= 0,
                 answered >= 0 ? fixed(answered, 2) + " s" : "no answer", "within " + fixed(limits.recoveryS, 0) + " s");
    {
        // The crowd's host has all the sessions one address may hold.
        Console late(4 << 20, "127.0.0.9");
        report.atLeast(name, "new console relayed", static_cast<double>(late.burst(0, 100, 200, wait)), 100, 0, "/100");
    }

    try {
        program.stopLink();
        crowd.clear();
        report.atMost(name, "descriptors after stop", program.fdCount(), fdsRunning, 0);
        program.startLink(remote.port());
        Console fresh;
        report.atLeast(name, "relayed after a new start", static_cast<double>(fresh.burst(0, 100, 200, wait)), 100, 0, "/100");
    } catch (const std::exception& e) {
        report.check(name, "stop and start after exhaustion", false, e.what(), "200");
    }
    program.finish(report, name);
}

}  // namespace velderhop::stress
