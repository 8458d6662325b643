/*
 * Builds the server data shown on the LAN from a remote's join info, the user's own texts and the
 * fixed choices in the header. Texts are shortened and numbers clamped on the way, so odd values
 * from the remote are adjusted, not refused.
 */
#include "nethernet/lan_advert.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace velderhop::nethernet {

namespace {

// Missing becomes 0, and 3000000000 becomes 2147483647.
std::int32_t clamp32(const std::optional<std::int64_t>& v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v.value_or(0), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// At most maxAdvertText bytes, never half a UTF-8 character.
std::string cut(std::string_view s) {
    if (s.size() <= maxAdvertText) return std::string(s);
    // s[end] is the first byte dropped. If a two-byte character sits at 254 and 255, end steps
    // back to 254 and the whole character goes.
    std::size_t end = maxAdvertText;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

}  // namespace

std::string advertNonce(ByteView random) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : random) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

ServerData lanServerData(const JoinInfo& info, std::string_view lanName, std::string_view lanSubtitle,
                         std::string nonce) {
    ServerData d;
    d.version = advertisedServerDataVersion;
    d.serverName = cut(isBlank(lanName) ? std::string_view(info.name) : lanName);
    d.levelName = cut(isBlank(lanSubtitle) ? std::string_view(info.level) : lanSubtitle);
    // A game type the remote did not give is therefore sent as 0, the number for Survival.
    d.gameType = clamp32(info.gameType);
    d.playerCount = clamp32(info.players);
    d.maxPlayerCount = clamp32(info.maxPlayers);
    d.onlineSignIn = advertiseOnlineSignIn;
    d.selfSignedSignIn = advertiseSelfSignedSignIn;
    d.nonce = std::move(nonce);
    return d;
}

}  // namespace velderhop::nethernet
