#pragma once
// What every case uses: the program under test in a child process, a console
// on loopback, an API poller, latency figures and the kernel's counters.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "processes.hpp"
#include "report.hpp"
#include "thresholds.hpp"

namespace velderhop::stress {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t lanPort = 19132;

struct Context {
    std::string velderhop;  // the binary under test
    std::string dir;        // scratch folder for logs
    bool sanitized = false;
    bool shortRun = false;
    double seconds = 10;  // length of the timed cases
    Thresholds limits;
};

double secondsSince(Clock::time_point start);

// The program in a process of its own, with a no-op xdg-open first on PATH
// and its output in files under the scratch folder.
class Program {
public:
    // Starts it and waits for the banner's page address. `fileLimit` sets
    // both limits of open files once it runs. Throws when it does not start.
    Program(const Context& ctx, const std::string& name, std::optional<int> fileLimit = std::nullopt);

    std::uint16_t apiPort() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    bool running() { return child_.running(); }
    const std::string& exitText() const { return child_.exitText(); }

    // One request on a fresh connection. Throws when no reply comes.
    bench::HttpReply api(const std::string& method, const std::string& path, const std::string& body = "",
                         std::chrono::milliseconds limit = 10s) const;
    // Starts a link to 127.0.0.1:remotePort; throws unless it answers 200.
    void startLink(std::uint16_t remotePort) const;
    void stopLink() const;

    int fdCount() const;
    int threadCount() const;
    double peakRssMiB() const;
    double rssMiB() const;
    double cpuSeconds() const;
    std::string errors() const;  // standard error so far
    std::size_t logLinesWith(const std::string& text) const;

    // Sends SIGINT and waits up to `grace`; the exit text and how long it took.
    std::pair<std::string, double> interrupt(std::chrono::milliseconds grace);

    // The checks every case ends with: still running, exit 0 on SIGINT, no
    // sanitizer report or escaped exception on standard error. `ended`: the
    // case has already stopped it.
    void finish(Report& report, const std::string& caseName, bool ended = false);

private:
    bench::Child child_;
    std::string out_;
    std::string err_;
    std::uint16_t port_ = 0;
};

// A console on 127.0.0.1 (or another loopback address: the program holds
// a few sessions an address) talking to the LAN port: numbered datagrams out,
// the echoes the remote sends back counted by number.
class Console {
public:
    explicit Console(int bufferBytes = 4 << 20, const std::string& host = "127.0.0.1");
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::uint16_t port() const { return port_; }
    // A RakNet frame-set-like datagram carrying `seq`.
    bool send(std::uint32_t seq, std::size_t size = 100);
    // Reads what has arrived, waiting up to `wait` for the first datagram.
    void receive(std::chrono::milliseconds wait);
    bool echoed(std::uint32_t seq) const { return seq < seen_.size() && seen_[seq]; }
    std::size_t echoedCount() const { return echoedCount_; }

    // Sends `count` datagrams from `firstSeq` at `perSecond`, then waits up to
    // `settle` for their echoes; how many came back.
    std::size_t burst(std::uint32_t firstSeq, std::size_t count, double perSecond, std::chrono::milliseconds settle);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<bool> seen_;
    std::size_t echoedCount_ = 0;
};

struct Latencies {
    std::vector<double> ms;
    std::size_t failures = 0;  // no reply, or not the status asked for
    std::string firstFailure;
    double percentile(double p) const;
    double max() const;
};

// `piece` `times` over, for oversized inputs.
std::string repeat(std::string_view piece, std::size_t times);

// The poller's figures against the API bounds, as "<label> p99" and so on.
void reportLatencies(Report& report, const std::string& caseName, const std::string& label,
                     const Latencies& latencies, const Thresholds& limits);

// Polls GET /api/status from a thread of its own until stopped.
class ApiPoller {
public:
    ApiPoller(std::uint16_t port, std::chrono::milliseconds interval);
    ~ApiPoller();
    Latencies stop();

private:
    std::atomic<bool> stop_{false};
    Latencies result_;
    std::thread thread_;
};

// Datagrams the kernel dropped on the UDP sockets of this network namespace
// bound to one of `localPorts` or connected to one of `remotePorts`.
long udpDrops(const std::vector<std::uint16_t>& localPorts, const std::vector<std::uint16_t>& remotePorts = {});

// A raw exchange on a fresh connection: `bytes` out (then end of sending),
// everything back until the peer closes or `limit` passes.
struct RawReply {
    int status = 0;  // of the first reply; 0 when none came
    std::size_t replies = 0;
    bool closed = false;  // the peer ended the connection
    bool sendFailed = false;
    std::string head;     // the first reply's status line
};
RawReply rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit = 10s,
                     bool endSending = true);

// A TCP connection to 127.0.0.1:port, or -1.
int connectTcp(std::uint16_t port);

}  // namespace velderhop::stress
