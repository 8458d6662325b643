// What a process on this machine (or a page in its browser) can make the
// control server hold: endless request lines and idle connections. During
// and after each, the page answers and a console relays, and memory stays
// within its bound.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "cases.hpp"
#include "net.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

std::string hostHeader(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// Waits up to `limit` for the first reply on `fd`: its status code, 0 when
// the connection ended first, -1 when nothing came.
int readStatus(int fd, std::chrono::milliseconds limit) {
    std::string in;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return 0;
        in.append(buf, static_cast<std::size_t>(n));
        if (in.size() >= 12 && in.compare(0, 5, "HTTP/") == 0) return std::atoi(in.c_str() + 9);
    }
    return -1;
}

// Whether the peer has ended the connection, once what it sent is read.
bool closedByPeer(int fd) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// A link to a fake remote and a console that relays through it.
struct Link {
    explicit Link(const Program& program) {
        remote.setKeepReceived(false);
        program.startLink(remote.port());
        if (console.burst(0, 20, 200, 3s) != 20) throw std::runtime_error("the console's datagrams do not come back");
    }
    test::FakeBedrockServer remote;
    Console console;
};

void reportConsole(Report& report, const std::string& name, Link& link, std::uint32_t firstSeq, const Thresholds& limits) {
    const auto wait = std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000));
    report.atLeast(name, "console relayed afterwards", static_cast<double>(link.console.burst(firstSeq, 100, 200, wait)),
                   100, 0, "/100");
}

}  // namespace

// Chunked probes whose chunk-size line ("1;" and then no line end) never
// ends, from several clients at once, each sending as fast as it can.
void endlessChunkLine(const Context& ctx, Report& report) {
    const std::string name = "endless chunk-size line";
    const auto& limits = ctx.limits;
    Program program(ctx, "chunk-line");
    Link link(program);
    const int clients = ctx.shortRun ? 4 : 8;
    const std::size_t perClient = static_cast<std::size_t>(ctx.shortRun ? 64 : 200) << 20;

    const double rssBefore = program.rssMiB();
    bench::resetPeakMemory(program.pid());
    ApiPoller poller(program.apiPort(), 50ms);
    struct Outcome {
        std::size_t sent = 0;
        int status = -1;
    };
    std::vector<Outcome> outcomes(static_cast<std::size_t>(clients));
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Outcome& out = outcomes[static_cast<std::size_t>(i)];
            const int fd = connectTcp(program.apiPort());
            if (fd < 0) {
                ++finished;
                return;
            }
            const std::string head = "POST /api/probe HTTP/1.1\r\n" + hostHeader(program.apiPort()) +
                                     "Transfer-Encoding: chunked\r\n\r\n1;";
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string piece(65536, 'x');
            while (out.sent < perClient) {
                const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (n <= 0) break;  // refused and closed
                out.sent += static_cast<std::size_t>(n);
            }
            out.status = readStatus(fd, 10s);
            ::close(fd);
            ++finished;
        });
    }
    // The console plays on meanwhile.
    std::uint32_t seq = 1000;
    while (finished < clients && seq < 1000 + 100 * 60) {
        link.console.send(seq++);
        link.console.receive(10ms);
    }
    for (auto& t : threads) t.join();
    const auto latencies = poller.stop();
    const double growth = program.peakRssMiB() - rssBefore;

    std::size_t refused = 0, mostSent = 0;
    for (const auto& o : outcomes) {
        refused += o.status == 400;
        mostSent = std::max(mostSent, o.sent);
    }
    report.figure(name, "clients, bytes each", std::to_string(clients) + ", " + std::to_string(perClient >> 20) + " MiB");
    report.atLeast(name, "refused with 400", static_cast<double>(refused), clients, 0, "/" + std::to_string(clients));
    report.figure(name, "most bytes one client got sent", fixed(static_cast<double>(mostSent) / (1 << 20), 1) + " MiB");
    report.atMost(name, "memory growth", growth, limits.httpAbuseGrowthMiB, 1, " MiB");
    reportLatencies(report, name, "status", latencies, limits);
    reportConsole(report, name, link, 100'000, limits);
    program.finish(report, name);
}

// Under the usual limit of 256 descriptors: 100 connections that each send
// one request with a header of about 960 KB and then stay open, then 245
// that each send one small request and stay open. The memory the first ones
// leave behind stays small, and the page keeps answering.
void idleConnections(const Context& ctx, Report& report) {
    const std::string name = "idle connections";
    const auto& limits = ctx.limits;
    constexpr int fileLimit = 256;
    constexpr int bigHeaders = 100;
    constexpr int smallRequests = 245;
    bench::raiseOpenFileLimit(4096);
    Program program(ctx, "idle-http", fileLimit);
    Link link(program);
    const std::string head = "GET /api/status HTTP/1.1\r\n" + hostHeader(program.apiPort());
    std::string fields;
    for (int i = 0; i < 15; ++i) fields += "X-Filler-" + std::to_string(i) + ": " + std::string(64000, 'f') + "\r\n";

    const double rssBefore = program.rssMiB();
    std::vector<int> held;
    int answered = 0;
    for (int i = 0; i < bigHeaders; ++i) {
        const int fd = connectTcp(program.apiPort());
        if (fd < 0) break;
        held.push_back(fd);
        const std::string request = head + fields + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        answered += readStatus(fd, 5s) == 200;
    }
    std::this_thread::sleep_for(500ms);
    const double heldGrowth = program.rssMiB() - rssBefore;

    const std::string small = head + "\r\n";
    std::vector<int> idle;
    for (int i = 0; i < smallRequests; ++i) {
        const int fd = connectTcp(program.apiPort());
        if (fd < 0) break;
        idle.push_back(fd);
        ::send(fd, small.data(), small.size(), MSG_NOSIGNAL);
    }
    ApiPoller poller(program.apiPort(), 100ms);
    std::uint32_t seq = 1000;
    for (const auto end = Clock::now() + std::chrono::duration<double>(ctx.seconds); Clock::now() < end;) {
        link.console.send(seq++);
        link.console.receive(10ms);
    }
    const auto latencies = poller.stop();
    int closedByServer = 0;
    for (int fd : held) closedByServer += closedByPeer(fd);
    for (int fd : idle) closedByServer += closedByPeer(fd);

    report.figure(name, "big headers answered", std::to_string(answered) + "/" + std::to_string(bigHeaders));
    report.atMost(name, "memory they hold", heldGrowth, limits.httpIdleHeldMiB, 1, " MiB");
    report.figure(name, "connections held, closed by the server",
                  std::to_string(held.size() + idle.size()) + ", " + std::to_string(closedByServer));
    reportLatencies(report, name, "status", latencies, limits);
    for (int fd : held) ::close(fd);
    for (int fd : idle) ::close(fd);
    reportConsole(report, name, link, 100'000, limits);
    program.finish(report, name);
}

}  // namespace velderhop::stress
