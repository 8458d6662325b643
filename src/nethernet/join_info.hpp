#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"

// What a NetherNet server says about itself at GET /v1/join.
namespace velderhop::nethernet {

// Longer bodies are refused.
inline constexpr std::size_t maxJoinInfoSize = 64 * 1024;

// Fields the server left out (or sent as null) stay empty.
struct JoinInfo {
    std::string name;
    std::optional<std::int64_t> protocol;
    std::string version;
    std::string level;
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> maxPlayers;
    std::optional<std::int64_t> gameType;  // 0 Survival, 1 Creative, 2 Adventure
    friend bool operator==(const JoinInfo&, const JoinInfo&) = default;
};

// One JSON object, or an empty (or blank) body. Unknown keys are ignored;
// a known key of the wrong kind (a fraction where an integer belongs) is an error.
Result<JoinInfo> parseJoinInfo(std::string_view body);

// "Survival", "Creative", "Adventure" for 0, 1, 2; other numbers in decimal.
std::string gameModeName(std::optional<std::int64_t> gameType);

// The remote's description for the page and the status, as a probe reports it.
discovery::RemoteInfo toRemoteInfo(const JoinInfo& info, std::string_view host, std::int64_t port);

}  // namespace velderhop::nethernet
