#pragma once
// The load scenarios, each aimed at a target address: the program's LAN
// port (or its NetherNet connections' ports), nginx's listener or the remote
// itself.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velderhop::bench {

// Set by the load generator's SIGINT handler: every loop ends early.
bool interrupted() noexcept;
void requestInterrupt() noexcept;

struct LatencyResult {
    std::uint64_t samples = 0;
    std::uint64_t lost = 0;
    double p50Us = 0, p99Us = 0, meanUs = 0, minUs = 0, maxUs = 0;
};
// Every scenario's console k binds consoleAddress(firstAddress + k).

// One console, one datagram in flight: `warmup` unrecorded round trips, then
// `rounds` recorded ones.
LatencyResult measureLatency(const sockaddr_in& target, int firstAddress, int warmup, int rounds, std::size_t payloadBytes);

enum class Payload { Echo, Ping };

struct FlowResult {
    double perSecond = 0;      // valid replies per second in the measured span
    std::uint64_t replies = 0;
    std::uint64_t allReplies = 0;  // warm-up included, to share out CPU time
    std::uint64_t invalid = 0;     // replies of the wrong size or kind
    std::uint64_t lost = 0;     // datagrams written off after a stall
    double seconds = 0;
};
// One socket per console, console k sending to targets[k] (the same address
// for all, or a NetherNet connection's port each), each keeping `window`
// datagrams in flight; replies are counted after `warmupMs` for `durationMs`.
FlowResult measureFlow(const std::vector<sockaddr_in>& targets, int firstAddress, int window, Payload payload,
                       std::size_t payloadBytes, int warmupMs, int durationMs);

struct ArrivalResult {
    int consoles = 0;
    int fullyAnswered = 0;  // every datagram answered
    int anyAnswered = 0;
    std::uint64_t replies = 0;
    double ttfrP50Us = 0, ttfrP99Us = 0, ttfrMaxUs = 0;
    double arrivalSeconds = 0;  // time to start every console
};
// `consoles` new consoles arriving at `perSecond`; each sends `datagrams`
// datagrams one after another (the next once the previous is answered).
// Stragglers get `graceMs` after the last arrival.
ArrivalResult measureArrivals(const sockaddr_in& target, int firstAddress, int consoles, int perSecond, int datagrams,
                              std::size_t payloadBytes, int graceMs);

// One echo and one ping round trip, retried until `limitMs`: the target is up.
std::string checkTarget(const sockaddr_in& target, int limitMs);

}  // namespace velderhop::bench
