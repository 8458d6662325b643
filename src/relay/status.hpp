#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/remote_info.hpp"

namespace velderhop::relay {

inline constexpr const char* version = "1.1.0";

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
};

}  // namespace velderhop::relay
