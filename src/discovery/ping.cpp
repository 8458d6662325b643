/*
 * Builds the ping that asks a remote for its description and recognises the pings that consoles
 * send. Both rely on the same layout: ID byte, eight bytes of time, the 16-byte magic and an
 * eight-byte GUID.
 */
#include <algorithm>
#include <chrono>

#include "discovery/big_endian.hpp"
#include "discovery/offline_message.hpp"

namespace velderhop::discovery {

namespace {
constexpr std::size_t pingSize = 33;
constexpr std::size_t pingMagicOffset = 9;
}  // namespace

Bytes buildPing() {
    Bytes ping(pingSize, 0);
    ping[0] = 0x01;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    detail::putBigEndian<8>(&ping[1], millis);
    std::copy(offlineMessageID.begin(), offlineMessageID.end(), ping.begin() + pingMagicOffset);
    detail::putBigEndian<8>(&ping[25], randomGUID());
    return ping;
}

bool isDiscoveryPing(ByteView datagram) noexcept {
    // Needs 9 + 16 = 25 bytes, so a ping without its trailing GUID still counts.
    if (datagram.size() < pingMagicOffset + offlineMessageID.size()) return false;
    if (datagram[0] != 0x01 && datagram[0] != 0x02) return false;
    return std::equal(offlineMessageID.begin(), offlineMessageID.end(), datagram.begin() + pingMagicOffset);
}

}  // namespace velderhop::discovery
