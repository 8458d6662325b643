#pragma once
// The cases of the suite, one per file. Each starts its own program and
// remote, records its figures and checks in the report, and throws only when
// it cannot go on (the caller records that as a fault).

#include "harness.hpp"

namespace velderhop::stress {

void datagramFlood(const Context& ctx, Report& report);
void slowHeaders(const Context& ctx, Report& report);
void malformedHttp(const Context& ctx, Report& report);
void hostileJson(const Context& ctx, Report& report);
void descriptorExhaustion(const Context& ctx, Report& report);
void remoteOutage(const Context& ctx, Report& report);
void startStopChurn(const Context& ctx, Report& report);
void concurrentApiClients(const Context& ctx, Report& report);
void sigintUnderLoad(const Context& ctx, Report& report);
void endlessChunkLine(const Context& ctx, Report& report);
void idleConnections(const Context& ctx, Report& report);
void sourcePorts(const Context& ctx, Report& report);
void portFlood(const Context& ctx, Report& report);
void pongAmplification(const Context& ctx, Report& report);
void clockJump(const Context& ctx, Report& report);

// Sends malformed datagrams to the LAN port from many source ports as fast
// as the machine allows, from a thread of its own, until stopped.
class DatagramFlood {
public:
    explicit DatagramFlood(int sourcePorts);
    ~DatagramFlood();
    // Stops and returns how many datagrams went out.
    unsigned long long stop();

private:
    void run(int sourcePorts);
    std::atomic<bool> stop_{false};
    unsigned long long sent_ = 0;
    std::thread thread_;
};

}  // namespace velderhop::stress
