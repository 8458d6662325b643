// Connections that send a header a byte at a time and never finish it:
// each is cut soon after the read-header time-out, and fresh requests stay
// fast meanwhile.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cases.hpp"
#include "net.hpp"

namespace velderhop::stress {

void slowHeaders(const Context& ctx, Report& report) {
    const std::string name = "slow headers";
    const auto& limits = ctx.limits;
    // Under the server's cap of 64 connections, so that the time-out, not
    // the cap, cuts each; past the cap new connections push out the slowest
    // (the idle connections case).
    const int count = 48;
    bench::raiseOpenFileLimit(static_cast<std::uint64_t>(count) + 256);
    // Room for every slow client and the page besides.
    Program program(ctx, "slow-headers", count + 256);

    struct Slow {
        int fd;
        Clock::time_point opened;
        double cutAfter = -1;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTcp(program.apiPort());
        if (fd < 0) throw std::runtime_error("cannot open slow connection " + std::to_string(i));
        slow.push_back({fd, Clock::now()});
        const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program.apiPort()) + "\r\nX-Slow: ";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    }

    ApiPoller poller(program.apiPort(), 20ms);
    // One more byte on each every second until the server cuts it.
    const auto end = Clock::now() + std::chrono::duration<double>(limits.headerCutMaxS + 2);
    auto nextDrip = Clock::now() + 1s;
    std::size_t open = slow.size();
    while (open > 0 && Clock::now() < end) {
        std::vector<pollfd> fds;
        for (const auto& s : slow) fds.push_back({s.cutAfter < 0 ? s.fd : -1, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 50);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (slow[i].cutAfter >= 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::recv(slow[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                slow[i].cutAfter = secondsSince(slow[i].opened);
                --open;
            }
        }
        if (Clock::now() >= nextDrip) {
            for (const auto& s : slow)
                if (s.cutAfter < 0) ::send(s.fd, "a", 1, MSG_NOSIGNAL);
            nextDrip += 1s;
        }
    }
    const auto latencies = poller.stop();

    double earliest = 1e9, latest = 0;
    for (const auto& s : slow) {
        if (s.cutAfter >= 0) {
            earliest = std::min(earliest, s.cutAfter);
            latest = std::max(latest, s.cutAfter);
        }
        ::close(s.fd);
    }
    report.atLeast(name, "slow connections cut", static_cast<double>(count - open), count, 0, "/" + std::to_string(count));
    report.atLeast(name, "earliest cut", open == slow.size() ? 0 : earliest, limits.headerCutMinS, 2, " s");
    report.atMost(name, "latest cut", latest, limits.headerCutMaxS, 2, " s");
    report.figure(name, "fresh requests", std::to_string(latencies.ms.size()));
    report.atMost(name, "fresh request p99", latencies.percentile(99), limits.apiP99Ms, 1, " ms");
    report.check(name, "fresh request failures", latencies.failures == 0,
                 std::to_string(latencies.failures) + (latencies.firstFailure.empty() ? "" : " (" + latencies.firstFailure + ")"),
                 "0");
    program.finish(report, name);
}

}  // namespace velderhop::stress
