// The benchmark's remote server: answers RakNet unconnected pings with a pong
// and echoes every other datagram to its sender. Loopback only.
//
//   velderhop-bench-remote [--port N] [--lifetime SECONDS]
//
// Prints "port N" on stdout once it listens; ends on SIGINT or SIGTERM, or
// after its lifetime (default 1800 s) so a forgotten one does not linger.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "net.hpp"

using namespace velderhop::bench;

namespace {

// Only the handler sets this. It is volatile sig_atomic_t because that is a type a signal handler
// may write while the main loop reads it.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Number of datagrams moved per system call. The message headers, slots, pongs and peers in main
// are all sized by it and share one index.
constexpr int batch = 64;
// Larger than the biggest UDP payload, so a datagram is never cut and the echo has the same length
// as what came in.
constexpr std::size_t slotBytes = 65536;
constexpr std::uint64_t serverGuid = 0x0123456789ABCDEFull;
// The seventh field is serverGuid in decimal, so the two constants have to change together.
constexpr std::string_view description = "MCPE;Bench;712;1.21.0;0;100;81985529216486895;Bench;Survival;1;19132;19133;";

// echoed and pongs are raised when a reply is prepared, before sendAll runs, so a reply that is
// later dropped counts in both its own counter and dropped.
struct Counters {
    unsigned long long echoed = 0;
    unsigned long long pongs = 0;
    unsigned long long dropped = 0;
};

// Sends every prepared reply; a reply the kernel refuses is dropped (UDP
// gives no delivery promise, and the load generator counts answers).
void sendAll(int fd, mmsghdr* msgs, int count, Counters& counters) {
    int done = 0;
    // Waits are counted for the whole call, not per message: at most 10 polls of 10 ms, so a full
    // send buffer holds up receiving for about 100 ms at worst.
    int waits = 0;
    while (done < count) {
        // The kernel may take only part of the batch. Advancing done by the returned count makes
        // the next call start at the first unsent message.
        const int sent = ::sendmmsg(fd, msgs + done, static_cast<unsigned>(count - done), 0);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits < 10) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            ++waits;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // sendmmsg reports an error only when the first message it was given fails, so skipping
        // exactly one message gets past the refused one and still tries the rest.
        ++counters.dropped;
        ++done;
    }
}

int parseInt(const char* text, const char* what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters such as "80x", and negative numbers. A value too
    // large for long is clamped by strtol to its maximum, which the upper limit then catches.
    if (end == text || *end != '\0' || value < 0 || value > 1'000'000) {
        std::fprintf(stderr, "velderhop-bench-remote: bad %s: %s\n", what, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int lifetimeSeconds = 1800;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = parseInt(argv[++i], "port");
        } else if (arg == "--lifetime" && i + 1 < argc) {
            lifetimeSeconds = parseInt(argv[++i], "lifetime");
        } else {
            std::fprintf(stderr, "usage: velderhop-bench-remote [--port N] [--lifetime SECONDS]\n");
            return 2;
        }
    }
    // parseInt accepts values up to 1,000,000, so this check is needed before the cast to 16 bits,
    // which would turn 65536 into 0.
    if (port > 65535) {
        std::fprintf(stderr, "velderhop-bench-remote: port out of range: %d\n", port);
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    int fd = -1;
    try {
        // Port 0, the default, leaves the choice to the kernel, which is why the line below prints
        // the port read back from the socket.
        fd = openUdp(loopback(static_cast<std::uint16_t>(port)), 4 << 20);
        std::printf("port %u\n", localPort(fd));
        // Stdout is fully buffered when it goes to a file, so without the flush a process waiting
        // for the port line would not see it while the server runs.
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velderhop-bench-remote: %s\n", e.what());
        return 1;
    }

    const auto pongTemplate = makePongTemplate(serverGuid, description);
    auto slots = std::make_unique<std::uint8_t[]>(batch * slotBytes);
    // One pong per batch position, because a whole batch is sent at once: with a single shared
    // pong, every reply would carry the time of the last ping.
    auto pongs = std::make_unique<std::uint8_t[]>(batch * pongTemplate.size());
    for (int i = 0; i < batch; ++i) std::memcpy(&pongs[i * pongTemplate.size()], pongTemplate.data(), pongTemplate.size());

    mmsghdr in[batch]{};
    mmsghdr out[batch]{};
    iovec inIov[batch]{};
    iovec outIov[batch]{};
    sockaddr_in peers[batch]{};
    for (int i = 0; i < batch; ++i) {
        inIov[i] = {&slots[i * slotBytes], slotBytes};
        in[i].msg_hdr.msg_iov = &inIov[i];
        in[i].msg_hdr.msg_iovlen = 1;
        // Receive and send headers at the same index point to the same peer, so a reply goes back
        // to whoever sent message i without copying the address.
        in[i].msg_hdr.msg_name = &peers[i];
        out[i].msg_hdr.msg_iov = &outIov[i];
        out[i].msg_hdr.msg_iovlen = 1;
        out[i].msg_hdr.msg_name = &peers[i];
        out[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }

    Counters counters;
    const std::int64_t end = nowNs() + std::int64_t{lifetimeSeconds} * 1'000'000'000;
    while (!stopRequested && nowNs() < end) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit bounds how long an idle server takes to notice a stop request or the
        // end of its lifetime. A signal also interrupts the poll, and the loop condition is then
        // checked again.
        if (::poll(&p, 1, 200) <= 0) continue;
        // Drain what is waiting, a batch at a time, before sleeping again.
        for (int round = 0; round < 64; ++round) {
            // The kernel overwrites the name length on each receive, so it is restored before
            // every call.
            for (int i = 0; i < batch; ++i) in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            const int got = ::recvmmsg(fd, in, batch, MSG_DONTWAIT, nullptr);
            if (got <= 0) break;
            for (int i = 0; i < got; ++i) {
                auto* data = static_cast<std::uint8_t*>(inIov[i].iov_base);
                const std::size_t size = in[i].msg_len;
                if (isPing(data, size)) {
                    std::uint8_t* pong = &pongs[i * pongTemplate.size()];
                    // Bytes 1 to 8 of the ping hold the sender's time and must come back
                    // unchanged; the rest of the pong stays as in the template.
                    std::memcpy(pong + 1, data + 1, 8);
                    outIov[i] = {pong, pongTemplate.size()};
                    ++counters.pongs;
                } else {
                    // The echo is sent straight from the receive slot, so the slots must not be
                    // reused until sendAll returns.
                    outIov[i] = {data, size};
                    ++counters.echoed;
                }
            }
            sendAll(fd, out, got, counters);
            // A batch that was not full means the queue was empty a moment ago, so polling is
            // cheaper than another receive.
            if (got < batch) break;
        }
    }
    ::close(fd);
    std::fprintf(stderr, "velderhop-bench-remote: echoed %llu, pongs %llu, dropped %llu\n", counters.echoed,
                 counters.pongs, counters.dropped);
    return 0;
}
