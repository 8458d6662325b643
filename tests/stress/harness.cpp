#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "net.hpp"

namespace velderhop::stress {

namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Program ---------------------------------------------------------------

namespace {

// The program must not inherit our sockets (Asio opens them without
// close-on-exec): an inherited remote socket would keep its port bound after
// we close it, and would count among the program's descriptors.
void closeOnExecEverything() {
    // With an error code the iterator does not throw when the directory cannot be opened; the loop
    // then has no entries.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

// Descriptors are marked before the spawn, since the child inherits whatever is open and unmarked
// at that moment. The constructor returns only once the control port is known, so the other
// methods can use it at once.
Program::Program(const Context& ctx, const std::string& name, std::optional<int> fileLimit) {
    closeOnExecEverything();
    const fs::path dir = fs::path(ctx.dir) / name;
    fs::create_directories(dir / "bin");
    bench::writeFile((dir / "bin" / "xdg-open").string(), "#!/bin/sh\nexit 0\n", true);
    out_ = (dir / "stdout").string();
    err_ = (dir / "stderr").string();
    child_ = bench::spawnChild(name, {ctx.velderhop}, out_, err_, (dir / "bin").string());
    if (fileLimit) {
        // Soft and hard limit are both set, on the child alone, so this process keeps its own
        // limit for the many sockets a case opens.
        const rlimit limit{static_cast<rlim_t>(*fileLimit), static_cast<rlim_t>(*fileLimit)};
        if (::prlimit(child_.pid(), RLIMIT_NOFILE, &limit, nullptr) != 0)
            throw std::runtime_error("cannot limit the program's descriptors: " + bench::errnoText(errno));
    }
    // The sanitizer build takes a while to start.
    const auto page = bench::waitForLine(child_, out_, "Control page: http://127.0.0.1:", 30s);
    if (!page) throw std::runtime_error("the program printed no page address (" + child_.exitText() + "): " + errors());
    // stoi reads the leading digits and ignores what follows them.
    port_ = static_cast<std::uint16_t>(std::stoi(*page));
}

// The status is left to the caller, as some cases expect refusals; startLink and stopLink throw on
// anything but 200.
bench::HttpReply Program::api(const std::string& method, const std::string& path, const std::string& body,
                              std::chrono::milliseconds limit) const {
    return bench::httpRequest(port_, method, path, body, limit);
}

void Program::startLink(std::uint16_t remotePort) const {
    const auto reply = api("POST", "/api/start",
                           R"({"host":"127.0.0.1","port":)" + std::to_string(remotePort) +
                               R"(,"motd":"Stress","subMotd":"suite"})");
    if (reply.status != 200) throw std::runtime_error("start answered " + std::to_string(reply.status) + ": " + reply.body);
}

void Program::stopLink() const {
    const auto reply = api("POST", "/api/stop");
    if (reply.status != 200) throw std::runtime_error("stop answered " + std::to_string(reply.status) + ": " + reply.body);
}

namespace {

int countEntries(const std::string& dir) {
    std::error_code ec;
    int n = 0;
    // An error while opening or advancing ends the loop and gives -1, for instance when the
    // process is gone, which keeps it apart from an empty directory.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return ec ? -1 : n;
}

}  // namespace

int Program::fdCount() const { return countEntries("/proc/" + std::to_string(pid()) + "/fd"); }
int Program::threadCount() const { return countEntries("/proc/" + std::to_string(pid()) + "/task"); }
double Program::peakRssMiB() const { return bench::readMemory(pid()).peakKiB / 1024.0; }
double Program::rssMiB() const { return bench::readMemory(pid()).currentKiB / 1024.0; }
// Two readings divided by the time between them give a share of cores: 1.5 s more CPU over 3 s is
// 0.5.
double Program::cpuSeconds() const { return static_cast<double>(bench::cpuTimeNs(pid())) / 1e9; }
std::string Program::errors() const { return bench::readFile(err_); }

std::size_t Program::logLinesWith(const std::string& text) const {
    std::istringstream lines(errors());
    // Counts lines, so a line holding the text twice counts once.
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

std::pair<std::string, double> Program::interrupt(std::chrono::milliseconds grace) {
    const auto start = Clock::now();
    std::string text = child_.stop(SIGINT, grace);
    return {text, secondsSince(start)};
}

// Pass `ended` when the case has stopped the program itself: the check for being alive is then
// left out, and a program that is gone is not interrupted.
void Program::finish(Report& report, const std::string& caseName, bool ended) {
    const bool alive = running();
    if (!ended) report.check(caseName, "program alive at the end", alive, alive ? "yes" : exitText(), "yes");
    if (alive) {
        const auto [text, seconds] = interrupt(std::chrono::milliseconds(static_cast<int>(10'000)));
        report.check(caseName, "exit on SIGINT", text == "exit 0", text, "exit 0");
    }
    // What a crash or a sanitizer leaves on standard error.
    static const char* const marks[] = {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                                        "runtime error:", "terminate called", "Segmentation fault"};
    // Read after the exit, because LeakSanitizer reports only when the process ends.
    const std::string err = errors();
    std::string found;
    // The last matching mark is the one named, so text with both "UndefinedBehaviorSanitizer" and
    // "runtime error:" is reported as the latter.
    for (const char* mark : marks)
        if (err.find(mark) != std::string::npos) found = mark;
    report.check(caseName, "crash or sanitizer reports", found.empty(), found.empty() ? "none" : found, "none");
}

// --- Console ---------------------------------------------------------------

namespace {

constexpr std::uint8_t frameTag = 0x84;  // a RakNet frame set: never a ping

}  // namespace

Console::Console(int bufferBytes, const std::string& host) {
    sockaddr_in local = bench::loopback(0);
    if (::inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) throw std::runtime_error("bad address " + host);
    fd_ = bench::openUdp(local, bufferBytes);
    const sockaddr_in lan = bench::loopback(lanPort);
    // Connecting a UDP socket fixes its destination and lets in only datagrams from the LAN port.
    // On failure the descriptor is closed by hand, since a constructor that throws gets no
    // destructor call.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&lan), sizeof lan) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect a UDP socket: " + bench::errnoText(errno));
    }
    port_ = bench::localPort(fd_);
}

Console::~Console() { ::close(fd_); }

bool Console::send(std::uint32_t seq, std::size_t size) {
    // Five bytes are the least that fit the tag and the four-byte number; smaller sizes are raised
    // to that. The number is in host byte order, as the same process reads it back.
    std::vector<std::uint8_t> d(std::max<std::size_t>(size, 5), 0x5A);
    d[0] = frameTag;
    std::memcpy(&d[1], &seq, 4);
    // False also when the socket buffer is full: the datagram is then not sent, and nothing here
    // tries again.
    return ::send(fd_, d.data(), d.size(), MSG_DONTWAIT) == static_cast<ssize_t>(d.size());
}

// Waits for a first datagram, then drains all that are queued without waiting. `wait` must not be
// negative, which poll takes as no time limit; a remainder under one millisecond is cut to 0.
void Console::receive(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return;
        // Skips datagrams that are too short or carry another tag, so they do not count as echoes.
        if (n < 5 || buf[0] != frameTag) continue;
        std::uint32_t seq;
        std::memcpy(&seq, &buf[1], 4);
        // Indexed by sequence number, so memory grows with the highest number seen. At size 101,
        // number 101 grows it to max(102, 202) = 202.
        if (seq >= seen_.size()) seen_.resize(std::max<std::size_t>(seq + 1, seen_.size() * 2), false);
        // A datagram that comes back twice counts once.
        if (!seen_[seq]) {
            seen_[seq] = true;
            ++echoedCount_;
        }
    }
}

// Sequence numbers must be new to this console, or echoes of an earlier burst count as this one's.
std::size_t Console::burst(std::uint32_t firstSeq, std::size_t count, double perSecond,
                           std::chrono::milliseconds settle) {
    const auto gap = std::chrono::duration<double>(1.0 / perSecond);
    auto next = Clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
        send(firstSeq + i);
        // The schedule moves on from the planned time, not from now, so a late send is caught up.
        // At 200 per second the gap is 5 ms.
        next += std::chrono::duration_cast<Clock::duration>(gap);
        while (Clock::now() < next) receive(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
    }
    const auto deadline = Clock::now() + settle;
    auto back = [&] {
        std::size_t n = 0;
        for (std::uint32_t i = 0; i < count; ++i) n += echoed(firstSeq + i);
        return n;
    };
    while (back() < count && Clock::now() < deadline) receive(20ms);
    return back();
}

// --- API poller and latencies ----------------------------------------------

double Latencies::percentile(double p) const {
    // Without this an empty set would make size() - 1 wrap round.
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // Rounds to the nearest rank: with 5 samples p50 gives 2.5, cut to index 2, the middle one,
    // and p99 gives 4.46, cut to index 4, the largest.
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

double Latencies::max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }

ApiPoller::ApiPoller(std::uint16_t port, std::chrono::milliseconds interval) {
    thread_ = std::thread([this, port, interval] {
        while (!stop_) {
            const auto start = Clock::now();
            try {
                const auto reply = bench::httpRequest(port, "GET", "/api/status", "", 5s);
                result_.ms.push_back(secondsSince(start) * 1000);
                if (reply.status != 200) {
                    ++result_.failures;
                    if (result_.firstFailure.empty()) result_.firstFailure = "status " + std::to_string(reply.status);
                }
            } catch (const std::exception& e) {
                result_.ms.push_back(secondsSince(start) * 1000);
                ++result_.failures;
                if (result_.firstFailure.empty()) result_.firstFailure = e.what();
            }
            // Paced from the start of the request: at 20 ms, a 5 ms reply leaves 15 ms of sleep,
            // and a slower one than the interval is followed at once. Requests never overlap.
            std::this_thread::sleep_until(start + interval);
        }
    });
}

// A thread still joinable when destroyed would end the process, so this covers a case that throws
// before calling stop().
ApiPoller::~ApiPoller() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

Latencies ApiPoller::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // The thread writes the result without a lock, so it is read only after the join.
    return result_;
}

// --- Kernel counters -------------------------------------------------------

long udpDrops(const std::vector<std::uint16_t>& localPorts, const std::vector<std::uint16_t>& remotePorts) {
    // Columns: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    std::istringstream table(bench::readFile("/proc/net/udp"));
    std::string line;
    std::getline(table, line);  // header
    // The kernel counts from the opening of each socket, so callers subtract an earlier reading. A
    // closed socket leaves the table and takes its count with it.
    long total = 0;
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, skip;
        f >> sl >> local >> remote;
        // Skips the nine columns from st to pointer, which stand between the remote address and
        // the drops.
        for (int i = 0; i < 9; ++i) f >> skip;
        long drops = 0;
        f >> drops;
        auto portOf = [](const std::string& addr) {
            const auto colon = addr.find(':');
            // Ports are hexadecimal: "0100007F:4ABC" gives 0x4ABC = 19132.
            return static_cast<std::uint16_t>(std::stoul(addr.substr(colon + 1), nullptr, 16));
        };
        const auto lp = portOf(local), rp = portOf(remote);
        // One test for both lists, so a socket that matches on both ends is added once.
        if (std::find(localPorts.begin(), localPorts.end(), lp) != localPorts.end() ||
            std::find(remotePorts.begin(), remotePorts.end(), rp) != remotePorts.end())
            total += drops;
    }
    return total;
}

// --- Raw TCP ---------------------------------------------------------------

int connectTcp(std::uint16_t port) {
    // The caller owns the descriptor and closes it; -1 means there was no connection. It is opened
    // close-on-exec, so a program spawned later does not inherit it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto addr = bench::loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns when the server closes or the limit passes, so a connection the server keeps open takes
// the whole limit.
RawReply rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit, bool endSending) {
    RawReply r;
    const int fd = connectTcp(port);
    if (fd < 0) throw std::runtime_error("cannot connect to the API: " + bench::errnoText(errno));
    const auto deadline = Clock::now() + limit;
    std::string in;
    auto readSome = [&](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return true;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            in.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        // Nothing to read yet, or a signal came in between: the connection is still open.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        r.closed = true;  // end of stream or reset
        return false;
    };
    // Sends in pieces, reading between them, so a server that answers early
    // and closes is seen doing so.
    for (std::size_t off = 0; off < bytes.size() && !r.closed;) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        // Does not block when the server has stopped reading, so the deadline below still holds.
        // MSG_NOSIGNAL turns a broken connection into an error instead of a signal that would end
        // the suite.
        const ssize_t n = ::send(fd, bytes.data() + off, std::min<std::size_t>(bytes.size() - off, 65536),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) off += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Only the sending stops here; the loop below still collects a reply the server sent
            // before it closed.
            r.sendFailed = true;
            break;
        }
        readSome(0);
        if (Clock::now() >= deadline) break;
    }
    // Closes the sending half only: the server sees the end of the input and its reply can still
    // arrive.
    if (endSending) ::shutdown(fd, SHUT_WR);
    while (!r.closed && Clock::now() < deadline) readSome(50);
    ::close(fd);

    // Counts status lines only at the very start or after a newline, so the same text in mid-line
    // is not taken for a reply.
    for (std::size_t pos = 0; (pos = in.find("HTTP/1.", pos)) != std::string::npos; pos += 7)
        if (pos == 0 || in[pos - 1] == '\n') ++r.replies;
    // The first final reply: a 100 Continue before it is only an invitation.
    std::size_t at = 0;
    // Twelve characters reach the end of the code in "HTTP/1.1 200", which starts at offset 9.
    while (in.compare(at, 7, "HTTP/1.") == 0 && in.size() >= at + 12) {
        r.status = std::atoi(in.c_str() + at + 9);
        r.head = in.substr(at, in.find("\r\n", at) - at);
        if (r.status >= 200) break;
        const auto end = in.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        at = end + 4;
        // Back to 0, so a complete 100 Continue with nothing after it does not pass for the final
        // status.
        r.status = 0;
    }
    return r;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

void reportLatencies(Report& report, const std::string& caseName, const std::string& label,
                     const Latencies& latencies, const Thresholds& limits) {
    report.figure(caseName, label + " requests meanwhile", std::to_string(latencies.ms.size()));
    report.atMost(caseName, label + " p99", latencies.percentile(99), limits.apiP99Ms, 1, " ms");
    report.atMost(caseName, label + " max", latencies.max(), limits.apiMaxMs, 1, " ms");
    report.check(caseName, label + " failures", latencies.failures == 0,
                 std::to_string(latencies.failures) +
                     (latencies.firstFailure.empty() ? "" : " (" + latencies.firstFailure + ")"),
                 "0");
}

}  // namespace velderhop::stress
