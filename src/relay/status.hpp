#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/version.hpp"
#include "discovery/remote_info.hpp"

namespace velderhop::relay {

inline constexpr const char* version = velderhop::version;

inline constexpr const char* transportRakNet = "raknet";
inline constexpr const char* transportNetherNet = "nethernet";

// Whether a run's transports include NetherNet: only then do the status and
// LAN forms name them, so a RakNet link's answers keep their form.
inline bool usesNetherNet(const std::vector<std::string>& transports) {
    for (const auto& t : transports)
        if (t == transportNetherNet) return true;
    return false;
}

// The relay's state as one hold of the lock saw it. The optional members are
// present only while a link runs.
struct StatusSnapshot {
    bool running = false;
    std::string version = relay::version;
    std::int64_t lanPort = 19132;
    std::int64_t sessions = 0;
    std::optional<std::string> remote;
    std::optional<std::string> motd;
    std::optional<std::string> subMotd;
    discovery::RemoteInfoPtr server;  // null when absent
    // The transports the remote answered on at the start, by name
    // (transportRakNet, transportNetherNet); empty while stopped.
    std::vector<std::string> transports;
};

// A console that the LAN port heard during the running link.
struct HeardConsole {
    std::string address;  // dotted IPv4
    bool joined = false;  // it has an open session now
    std::int64_t lastPingAgoMs = 0;  // since its last answered ping; since it was last heard when it never pinged
    std::int64_t pings = 0;          // discovery pings answered this run
    std::string transport = transportRakNet;  // the LAN port it was heard on
};

// What the LAN port has heard: empty while stopped.
struct LanSnapshot {
    std::int64_t runningForMs = 0;
    std::vector<HeardConsole> consoles;  // most recently heard first
    std::vector<std::string> transports;  // as in StatusSnapshot
};

inline constexpr std::size_t lanConsolesListed = 32;

}  // namespace velderhop::relay
