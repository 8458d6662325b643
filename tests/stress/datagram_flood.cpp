// Malformed datagrams on the LAN port, while a console relays and the page
// polls: the API stays fast, the console's datagrams that reached the
// program all come back, memory stays small, and the console works again
// at once when the flood ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "cases.hpp"
#include "net.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

// The kinds of garbage, in turn: empty, every truncation of a ping, a ping
// with a broken magic, the largest UDP payload, and short frames.
std::vector<std::vector<std::uint8_t>> floodKinds() {
    std::vector<std::vector<std::uint8_t>> kinds;
    kinds.emplace_back();
    const auto ping = bench::makePing(1, 2);
    for (std::size_t n = 1; n < ping.size(); ++n) kinds.emplace_back(ping.begin(), ping.begin() + n);
    auto badMagic = std::vector<std::uint8_t>(ping.begin(), ping.end());
    badMagic[12] ^= 0xFF;
    kinds.push_back(badMagic);
    kinds.emplace_back(65507, 0x84);
    for (std::uint8_t id : {0x00, 0x01, 0x02, 0x1C, 0xFF}) kinds.emplace_back(std::vector<std::uint8_t>(7, id));
    return kinds;
}

}  // namespace

DatagramFlood::DatagramFlood(int sourcePorts) { thread_ = std::thread([this, sourcePorts] { run(sourcePorts); }); }

DatagramFlood::~DatagramFlood() { stop(); }

unsigned long long DatagramFlood::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
}

void DatagramFlood::run(int sourcePorts) {
    // Small receive buffers: the relayed echoes of the garbage are never read.
    std::vector<int> sockets;
    for (int i = 0; i < sourcePorts; ++i) sockets.push_back(bench::openClient(bench::loopback(0), bench::loopback(lanPort), 16384));
    // Batches of every kind from each socket in turn, with one system call.
    const auto kinds = floodKinds();
    std::vector<mmsghdr> batch(kinds.size());
    std::vector<iovec> pieces(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        pieces[i] = {const_cast<std::uint8_t*>(kinds[i].data()), kinds[i].size()};
        batch[i].msg_hdr.msg_iov = &pieces[i];
        batch[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop_) {
        for (int fd : sockets) {
            const int n = ::sendmmsg(fd, batch.data(), static_cast<unsigned>(batch.size()), MSG_DONTWAIT);
            if (n > 0) sent_ += static_cast<unsigned>(n);
        }
    }
    for (int fd : sockets) ::close(fd);
}

void datagramFlood(const Context& ctx, Report& report) {
    const std::string name = "datagram flood";
    const auto& limits = ctx.limits;
    test::FakeBedrockServer remote;
    remote.setKeepReceived(false);
    Program program(ctx, "flood");
    program.startLink(remote.port());

    Console console;
    if (console.burst(0, 20, 200, 3s) != 20) throw std::runtime_error("the console's datagrams do not come back before the flood");
    const long dropsBefore = udpDrops({lanPort, console.port(), remote.port()}, {remote.port()});
    const long lanDropsBefore = udpDrops({lanPort});

    ApiPoller poller(program.apiPort(), 20ms);
    DatagramFlood flood(64);
    // The console sends at a game's pace while the flood runs.
    const std::uint32_t firstSeq = 1000;
    const auto duration = std::chrono::duration<double>(ctx.seconds);
    const auto start = Clock::now();
    std::uint32_t sent = 0;
    for (auto next = start; Clock::now() - start < duration;) {
        console.send(firstSeq + sent++);
        next += 5ms;
        while (Clock::now() < next)
            console.receive(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()));
    }
    const auto floodSent = flood.stop();
    const auto latencies = poller.stop();
    const auto settleEnd = Clock::now() + 2s;
    while (Clock::now() < settleEnd) console.receive(20ms);
    std::size_t back = 0;
    for (std::uint32_t i = 0; i < sent; ++i) back += console.echoed(firstSeq + i);
    // Every drop the kernel counted on the sockets a console datagram passes:
    // the LAN port, the console, the remote, and each upstream socket
    // connected to the remote (these include the flood's own echoes).
    const long kernelDrops = udpDrops({lanPort, console.port(), remote.port()}, {remote.port()}) - dropsBefore;

    report.figure(name, "flood datagrams sent", std::to_string(floodSent) + " in " + fixed(ctx.seconds, 0) + " s");
    report.figure(name, "API requests", std::to_string(latencies.ms.size()));
    report.atMost(name, "API p99", latencies.percentile(99), limits.apiP99Ms, 1, " ms");
    report.atMost(name, "API max", latencies.max(), limits.apiMaxMs, 1, " ms");
    report.check(name, "API failures", latencies.failures == 0,
                 std::to_string(latencies.failures) + (latencies.firstFailure.empty() ? "" : " (" + latencies.firstFailure + ")"),
                 "0");
    report.figure(name, "console delivered during flood",
                  std::to_string(back) + "/" + std::to_string(sent) + " (" + fixed(100.0 * back / std::max(sent, 1u), 1) + " %)");
    // The kernel cannot say which datagrams it dropped: whatever the console
    // lost must at least be covered by the drops on its path.
    report.check(name, "console lost / kernel drops on its path", static_cast<long>(sent - back) <= kernelDrops,
                 std::to_string(sent - back) + " / " + std::to_string(kernelDrops), "lost <= drops");
    report.figure(name, "of these on the LAN port", std::to_string(udpDrops({lanPort}) - lanDropsBefore));
    report.atMost(name, "peak RSS", program.peakRssMiB(), limits.peakRssMiB, 1, " MiB");

    const std::size_t after = console.burst(100'000, 200, 200, std::chrono::milliseconds(static_cast<int>(limits.recoveryS * 1000)));
    report.atLeast(name, "delivered right after the flood", static_cast<double>(after), 200, 0, "/200");
    program.finish(report, name);
}

}  // namespace velderhop::stress
