// What recording a ping costs the LAN listener: HeardConsoles::pinged per call,
// for the common case (a few consoles pinging again and again) and for a flood
// of new addresses that evicts on every call.
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "relay/heard_consoles.hpp"

namespace {

template <class F>
double nanosPerCall(std::size_t calls, F f) {
    // CPU time of this thread: the machine may be busy with other work.
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (std::size_t i = 0; i < calls; ++i) f(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return ((t1.tv_sec - t0.tv_sec) * 1e9 + double(t1.tv_nsec - t0.tv_nsec)) / double(calls);
}

}  // namespace

int main() {
    using velderhop::relay::HeardConsoles;
    constexpr std::size_t calls = 20'000'000;
    HeardConsoles heard;
    const double few = nanosPerCall(calls, [&](std::size_t i) {
        heard.pinged(0xC0A80100u + std::uint32_t(i % 4), std::int64_t(i));
    });
    heard.clear();
    const double full = nanosPerCall(calls, [&](std::size_t i) {
        heard.pinged(0xC0A80000u + std::uint32_t(i % 200), std::int64_t(i));
    });
    heard.clear();
    const double flood = nanosPerCall(calls, [&](std::size_t i) {
        heard.pinged(std::uint32_t(i * 2654435761u), std::int64_t(i));
    });
    std::printf("4 consoles: %.1f ns/ping\n200 consoles: %.1f ns/ping\nflood of new addresses (evicting): %.1f ns/ping\n",
                few, full, flood);
    std::printf("listed: %zu tracked: %zu\n", heard.mostRecent(32).size(), heard.size());
}
