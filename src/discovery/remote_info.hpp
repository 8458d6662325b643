#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velderhop::discovery {

// A remote server's description as one successful probe found it. Made only by
// parsePong and never changed afterwards: share it as RemoteInfoPtr.
struct RemoteInfo {
    std::string Host;  // as the caller of probeRemote passed it, not the resolved address
    std::int64_t Port = 0;
    std::string MOTD;
    std::string SubMOTD;
    std::string Protocol;
    std::string Version;
    std::string Players;
    std::string MaxPlayers;
    std::string GameMode;
    std::uint64_t ServerGUID = 0;
    std::vector<std::string> Fields;  // the whole description, 12 entries or more
};

using RemoteInfoPtr = std::shared_ptr<const RemoteInfo>;

}  // namespace velderhop::discovery
