/*
 * Sends UDP traffic to a target and measures how it is answered: the round trip of one datagram at
 * a time, the reply rate with a fixed window in flight, and the time to first reply as consoles
 * arrive at a steady pace. Each console is a socket of its own, and each measurement opens its
 * sockets, runs on the calling thread and closes them when it returns. checkTarget is the simple
 * probe that a target both echoes and answers pings. The only state they share for stopping is the
 * interrupt flag, which nothing here clears, so once it is set the later measurements end early
 * too.
 */
#include "scenarios.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net.hpp"

namespace velderhop::bench {

namespace {

volatile std::sig_atomic_t interruptFlag = 0;

constexpr int clientBufferBytes = 1 << 20;
constexpr int batch = 64;
// Room for one received datagram. Anything longer is cut by the kernel, and Receiver::truncated
// tells when that happened.
constexpr std::size_t slotBytes = 2048;
// A round trip not answered within this long counts as lost.
constexpr std::int64_t replyLimitNs = 500'000'000;
// A console whose window has not moved for this long writes it off and refills.
constexpr std::int64_t stallNs = 200'000'000;

// Owns one descriptor and closes it on destruction; -1 means it holds none. It can be moved but
// not copied, so a descriptor is not closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Swapping hands the old descriptor to the source object, whose destructor closes it.
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

Fd openEpoll() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw std::runtime_error("epoll_create1: " + errnoText(errno));
    return Fd(fd);
}

// Registers fd level-triggered under the caller's index, which comes back in the event and selects
// the console without a lookup.
void watch(int epoll, int fd, std::uint32_t index) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = index;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) throw std::runtime_error("epoll_ctl: " + errnoText(errno));
}

// Waits for events for at most `waitNs` (nanosecond precision where the
// kernel offers epoll_pwait2).
int waitEvents(int epoll, epoll_event* events, int max, std::int64_t waitNs) {
    if (waitNs < 0) waitNs = 0;
    // Remembered across calls, so a kernel without epoll_pwait2 is asked only once and every later
    // wait goes directly to epoll_wait.
    static bool precise = true;
    if (precise) {
        timespec ts{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
        const int n = ::epoll_pwait2(epoll, events, max, &ts, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        precise = false;
    }
    // Rounds up to whole milliseconds: a wait of 1 ns becomes 1 ms. Rounding down would make it 0
    // and turn short waits into a busy loop.
    return ::epoll_wait(epoll, events, max, static_cast<int>((waitNs + 999'999) / 1'000'000));
}

// Nearest-rank percentile, converted from nanoseconds to microseconds; 0 for no samples. It sorts
// the caller's vector in place, and callers depend on that to read the minimum and maximum from
// its ends.
double percentileUs(std::vector<std::int64_t>& ns, double p) {
    if (ns.empty()) return 0;
    std::sort(ns.begin(), ns.end());
    // With 50 samples and p = 0.99 the product is 49.5, so the rank is 50 and the result is
    // ns[49]. The clamp keeps the rank inside the vector for any p.
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(ns.size())));
    rank = std::clamp<std::size_t>(rank, 1, ns.size());
    return static_cast<double>(ns[rank - 1]) / 1000.0;
}

// Sends `count` copies of one datagram on a connected socket; returns how
// many the kernel took.
int sendCopies(int fd, const std::uint8_t* data, std::size_t size, int count) {
    // All headers share this one buffer, so no payload is copied per message. The cast is needed
    // because iovec has no const form; sending only reads the data.
    iovec iov{const_cast<std::uint8_t*>(data), size};
    mmsghdr msgs[batch]{};
    for (auto& m : msgs) {
        m.msg_hdr.msg_iov = &iov;
        m.msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    while (sent < count) {
        // A count of 150 goes out as 64, 64 and 22 when the kernel takes each batch whole.
        const int n = ::sendmmsg(fd, msgs, static_cast<unsigned>(std::min(count - sent, batch)), 0);
        if (n < 0 && errno == EINTR) continue;
        // Stops at the first real error. The short count lets the caller book as in flight only
        // what was actually sent.
        if (n <= 0) break;
        sent += n;
    }
    return sent;
}

// Receive side of a batch: one slot per message.
struct Receiver {
    // The headers point into iov and iov points into slots, so a Receiver has to stay where it was
    // built: a moved one would still refer to the old object's arrays.
    Receiver() : slots(std::make_unique<std::uint8_t[]>(batch * slotBytes)) {
        for (int i = 0; i < batch; ++i) {
            iov[i] = {&slots[i * slotBytes], slotBytes};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // Up to `batch` datagrams without waiting; 0 when none is queued.
    int receive(int fd) {
        for (;;) {
            const int n = ::recvmmsg(fd, msgs, batch, MSG_DONTWAIT, nullptr);
            if (n < 0 && errno == EINTR) continue;
            // Errors other than an interruption also read as 0, so the caller treats them like an
            // empty queue.
            return n < 0 ? 0 : n;
        }
    }
    const std::uint8_t* data(int i) const { return &slots[i * slotBytes]; }
    std::size_t size(int i) const { return msgs[i].msg_len; }
    bool truncated(int i) const { return (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }

    std::unique_ptr<std::uint8_t[]> slots;
    iovec iov[batch]{};
    mmsghdr msgs[batch]{};
};

std::vector<std::uint8_t> echoPayload(std::size_t bytes) {
    // At least 16 bytes, because callers write their counters into bytes 1 to 8 behind the tag in
    // byte 0.
    std::vector<std::uint8_t> payload(std::max<std::size_t>(bytes, 16));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    payload[0] = payloadTag;
    return payload;
}

}  // namespace

bool interrupted() noexcept { return interruptFlag != 0; }
// Does nothing but set a volatile sig_atomic_t, so it can be called from a signal handler.
void requestInterrupt() noexcept { interruptFlag = 1; }

// Keeps a single datagram outstanding: send, wait for the matching echo or the limit, then go on.
// Losses during warm-up count in lost, but warm-up times are not sampled.
LatencyResult measureLatency(const sockaddr_in& target, int firstAddress, int warmup, int rounds, std::size_t payloadBytes) {
    Fd fd(openClient(consoleAddress(firstAddress), target, clientBufferBytes));
    auto out = echoPayload(payloadBytes);
    std::vector<std::uint8_t> in(slotBytes);
    std::vector<std::int64_t> samples;
    samples.reserve(static_cast<std::size_t>(rounds));

    LatencyResult result;
    // Upper bound of 120 s for the whole run, since with every reply lost each round costs the
    // full 500 ms.
    const std::int64_t hardEnd = nowNs() + 120'000'000'000;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(warmup + rounds) && !interrupted() && nowNs() < hardEnd;
         ++i) {
        // The round number in bytes 1 to 8 tells this round's echo from a late one of an earlier
        // round, which is read and ignored below.
        std::memcpy(&out[1], &i, sizeof i);
        const std::int64_t start = nowNs();
        if (::send(fd.get(), out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
            ++result.lost;
            continue;
        }
        std::int64_t finish = -1;
        while (finish < 0) {
            const ssize_t n = ::recv(fd.get(), in.data(), in.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // The time left is taken from the send, so waking up for an unrelated datagram
                // does not extend the limit. The extra millisecond on the poll avoids a zero
                // timeout during the last fraction.
                const std::int64_t left = start + replyLimitNs - nowNs();
                if (left <= 0) break;
                pollfd p{fd.get(), POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(left / 1'000'000 + 1));
                continue;
            }
            if (n < 0) break;
            if (static_cast<std::size_t>(n) == out.size() && in[0] == payloadTag && std::memcmp(&in[1], &i, sizeof i) == 0)
                finish = nowNs();
        }
        if (finish < 0) {
            ++result.lost;
            continue;
        }
        if (i >= static_cast<std::uint64_t>(warmup)) samples.push_back(finish - start);
    }

    result.samples = samples.size();
    if (!samples.empty()) {
        double sum = 0;
        for (auto s : samples) sum += static_cast<double>(s);
        result.meanUs = sum / static_cast<double>(samples.size()) / 1000.0;
        result.p50Us = percentileUs(samples, 0.50);
        result.p99Us = percentileUs(samples, 0.99);
        // The percentile calls above have sorted the samples, so the ends are the minimum and
        // maximum.
        result.minUs = static_cast<double>(samples.front()) / 1000.0;
        result.maxUs = static_cast<double>(samples.back()) / 1000.0;
    }
    return result;
}

// Keeps up to window datagrams in flight per console, one target each, and replaces each one that
// comes back. The reply rate is therefore set by how fast the path returns them, not by a fixed
// send rate.
FlowResult measureFlow(const std::vector<sockaddr_in>& targets, int firstAddress, int window, Payload payload,
                       std::size_t payloadBytes, int warmupMs, int durationMs) {
    const int consoles = static_cast<int>(targets.size());
    std::vector<std::uint8_t> out;
    if (payload == Payload::Ping) {
        const auto ping = makePing(0x0000BE0C00000001ull, 0x1122334455667788ull);
        out.assign(ping.begin(), ping.end());
    } else {
        out = echoPayload(payloadBytes);
    }
    auto valid = [&](const std::uint8_t* data, std::size_t size) {
        // A pong has to carry back the 8 bytes sent at offset 1. An echo is checked only by length
        // and tag, as all copies are identical.
        if (payload == Payload::Ping) return isPong(data, size) && std::memcmp(data + 1, out.data() + 1, 8) == 0;
        return size == out.size() && data[0] == payloadTag;
    };

    Fd epoll = openEpoll();
    std::vector<Fd> fds;
    std::vector<int> inflight(static_cast<std::size_t>(consoles), 0);
    // Time of each console's last reply or refill, which the stall check below measures from.
    std::vector<std::int64_t> progress(static_cast<std::size_t>(consoles), 0);
    for (int i = 0; i < consoles; ++i) {
        fds.emplace_back(openClient(consoleAddress(firstAddress + i), targets[i], clientBufferBytes));
        watch(epoll.get(), fds.back().get(), static_cast<std::uint32_t>(i));
    }

    FlowResult result;
    Receiver rx;
    const std::int64_t start = nowNs();
    const std::int64_t measureFrom = start + std::int64_t{warmupMs} * 1'000'000;
    const std::int64_t end = measureFrom + std::int64_t{durationMs} * 1'000'000;
    for (int i = 0; i < consoles; ++i) {
        inflight[i] = sendCopies(fds[i].get(), out.data(), out.size(), window);
        progress[i] = start;
    }

    epoll_event events[batch];
    std::int64_t now = start;
    while (now < end && !interrupted()) {
        // Wakes after at most 10 ms even without events, so stalled consoles and the end time are
        // still checked.
        const int ready = waitEvents(epoll.get(), events, batch, 10'000'000);
        now = nowNs();
        // The clock is read once per wakeup, so everything drained in this pass falls either
        // inside or outside the measured span.
        const bool counting = now >= measureFrom && now < end;
        for (int e = 0; e < ready; ++e) {
            const auto i = events[e].data.u32;
            int got = 0;
            // At most 16 batches, 1024 datagrams, per console and pass, so one busy socket cannot
            // starve the rest. What stays queued is reported again by the next wait.
            for (int round = 0; round < 16; ++round) {
                const int n = rx.receive(fds[i].get());
                for (int k = 0; k < n; ++k) {
                    const bool ok = !rx.truncated(k) && valid(rx.data(k), rx.size(k));
                    if (counting) ok ? ++result.replies : ++result.invalid;
                }
                got += n;
                result.allReplies += static_cast<std::uint64_t>(n);
                if (n < batch) break;
            }
            if (got == 0) continue;
            // Late replies can arrive after their window was written off and refilled. With a
            // window of 32, 32 late and 32 new replies make 64 against 32 in flight, and the clamp
            // keeps that from going negative and oversending.
            inflight[i] = std::max(0, inflight[i] - got);
            inflight[i] += sendCopies(fds[i].get(), out.data(), out.size(), window - inflight[i]);
            progress[i] = now;
        }
        // Without this a console that lost its whole window would never send again, since sending
        // is otherwise triggered by replies.
        for (int i = 0; i < consoles; ++i) {
            if (now - progress[i] <= stallNs) continue;
            if (now >= measureFrom) result.lost += static_cast<std::uint64_t>(inflight[i]);
            inflight[i] = sendCopies(fds[i].get(), out.data(), out.size(), window);
            progress[i] = now;
        }
    }
    result.seconds = static_cast<double>(std::min(now, end) - measureFrom) / 1e9;
    // An interrupt during warm-up leaves no measured time, and the rate then keeps its default.
    if (result.seconds > 0) result.perSecond = static_cast<double>(result.replies) / result.seconds;
    return result;
}

// Consoles start one by one at a fixed pace, and each sends its next datagram only after the
// previous one was answered. A lost datagram is not sent again, so its console stays unfinished
// and the run lasts until the grace time is over.
ArrivalResult measureArrivals(const sockaddr_in& target, int firstAddress, int consoles, int perSecond, int datagrams,
                              std::size_t payloadBytes, int graceMs) {
    struct Console {
        Fd fd;
        int sent = 0;
        int answered = 0;
        std::int64_t firstSend = -1;
        std::int64_t firstReply = -1;
    };
    Fd epoll = openEpoll();
    std::vector<Console> all(static_cast<std::size_t>(consoles));
    for (int i = 0; i < consoles; ++i) {
        all[i].fd = Fd(openClient(consoleAddress(firstAddress + i), target, 256 << 10));
        watch(epoll.get(), all[i].fd.get(), static_cast<std::uint32_t>(i));
    }

    auto payload = echoPayload(std::max<std::size_t>(payloadBytes, 16));
    // Bytes 1..4: console number, 5..8: datagram number.
    auto send = [&](int i) {
        Console& c = all[i];
        std::memcpy(&payload[1], &i, 4);
        std::memcpy(&payload[5], &c.sent, 4);
        // sent goes up only when the kernel took the whole datagram; it is also the number written
        // into the next one.
        if (::send(c.fd.get(), payload.data(), payload.size(), 0) == static_cast<ssize_t>(payload.size())) ++c.sent;
    };

    ArrivalResult result;
    result.consoles = consoles;
    // At 200 per second the interval is 5,000,000 ns, so console 3 is due 15 ms after the start.
    const std::int64_t interval = 1'000'000'000 / std::max(perSecond, 1);
    const std::int64_t start = nowNs();
    const std::int64_t lastArrival = start + interval * (consoles - 1);
    int arrived = 0;
    int finished = 0;
    std::vector<std::uint8_t> in(slotBytes);
    epoll_event events[batch];

    for (;;) {
        std::int64_t now = nowNs();
        // Due times are computed from the start, not from the previous arrival, so a late wakeup
        // sends every overdue console at once and the pace does not drift.
        while (arrived < consoles && now >= start + interval * arrived) {
            all[arrived].firstSend = now;
            send(arrived);
            ++arrived;
        }
        if (arrived == consoles) result.arrivalSeconds = static_cast<double>(now - start) / 1e9;
        if (finished == consoles || interrupted()) break;
        if (arrived == consoles && now > lastArrival + std::int64_t{graceMs} * 1'000'000) break;

        // Sleeps until the next arrival is due, capped at 10 ms so that an interrupt or the end of
        // the grace time is noticed soon.
        const std::int64_t wait = arrived < consoles ? start + interval * arrived - now : 10'000'000;
        const int ready = waitEvents(epoll.get(), events, batch, std::min<std::int64_t>(wait, 10'000'000));
        now = nowNs();
        for (int e = 0; e < ready; ++e) {
            const auto i = static_cast<int>(events[e].data.u32);
            Console& c = all[i];
            for (;;) {
                const ssize_t n = ::recv(c.fd.get(), in.data(), in.size(), MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                int who = -1;
                int seq = -1;
                // The buffer has a fixed 2048 bytes, so these reads stay in bounds even for a very
                // short datagram; the length check below then rejects it.
                std::memcpy(&who, &in[1], 4);
                std::memcpy(&seq, &in[5], 4);
                // Only the answer this console is waiting for counts. After the answer to 0,
                // answered is 1, so a duplicate of 0 no longer matches and cannot trigger a second
                // send.
                if (static_cast<std::size_t>(n) != payload.size() || in[0] != payloadTag || who != i || seq != c.answered)
                    continue;
                ++result.replies;
                if (c.firstReply < 0) c.firstReply = now;
                if (++c.answered < datagrams)
                    send(i);
                else
                    ++finished;
            }
        }
    }

    std::vector<std::int64_t> ttfr;
    // Consoles without any reply are left out of the first-reply times and show only in the gap
    // between consoles and anyAnswered.
    for (const auto& c : all) {
        if (c.answered >= datagrams) ++result.fullyAnswered;
        if (c.firstReply >= 0) {
            ++result.anyAnswered;
            ttfr.push_back(c.firstReply - c.firstSend);
        }
    }
    result.ttfrP50Us = percentileUs(ttfr, 0.50);
    result.ttfrP99Us = percentileUs(ttfr, 0.99);
    result.ttfrMaxUs = ttfr.empty() ? 0 : static_cast<double>(ttfr.back()) / 1000.0;
    return result;
}

// Returns an empty string once an echo and then a pong have arrived, otherwise which step is
// missing and the last receive error.
std::string checkTarget(const sockaddr_in& target, int limitMs) {
    Fd fd(openClient(loopback(0), target, 0));
    const auto echo = echoPayload(64);
    const auto ping = makePing(1, 2);
    std::vector<std::uint8_t> in(slotBytes);
    const std::int64_t end = nowNs() + std::int64_t{limitMs} * 1'000'000;
    bool echoed = false;
    bool ponged = false;
    std::string lastError = "no reply";
    // Every pass sends again and waits up to 100 ms, so a target that is still starting or loses a
    // datagram gets further tries until the limit.
    while (!(echoed && ponged) && nowNs() < end && !interrupted()) {
        const auto& out = echoed ? std::vector<std::uint8_t>(ping.begin(), ping.end()) : echo;
        ::send(fd.get(), out.data(), out.size(), 0);
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd.get(), in.data(), in.size(), MSG_DONTWAIT);
        if (n < 0) {
            // On a connected UDP socket a closed port shows up as a receive error that ends the
            // poll at once; the short sleep keeps the retries from spinning.
            lastError = errnoText(errno);
            ::usleep(50'000);
            continue;
        }
        // Pongs count only after the echo has been seen, so leftover echoes from earlier tries are
        // ignored during the ping step.
        if (!echoed && static_cast<std::size_t>(n) == echo.size() && std::memcmp(in.data(), echo.data(), echo.size()) == 0)
            echoed = true;
        else if (echoed && isPong(in.data(), static_cast<std::size_t>(n)))
            ponged = true;
    }
    if (echoed && ponged) return {};
    return std::string(echoed ? "no pong for a ping" : "no echo") + " (" + lastError + ")";
}

}  // namespace velderhop::bench
