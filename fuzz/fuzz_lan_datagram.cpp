// What arrives on the LAN port, and the overrides the user types: the ping
// test, and the pong built from a fuzzed remote description with fuzzed LAN
// name and subtitle. Input: four parts separated by 0xFF 0x00 (datagram,
// description, LAN name, subtitle).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "discovery/offline_message.hpp"

using namespace velderhop::discovery;

namespace {

std::vector<std::string_view> splitParts(std::string_view input) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = input.find(std::string_view("\xFF\x00", 2));
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos || parts.size() == 4) break;
        input.remove_prefix(at + 2);
    }
    parts.resize(4);
    return parts;
}

Bytes pongCarrying(std::string_view description) {
    Bytes pong(35, 0);
    pong[0] = 0x1C;
    std::copy(offlineMessageID.begin(), offlineMessageID.end(), pong.begin() + 17);
    const std::size_t length = std::min<std::size_t>(description.size(), 0xFFFF);
    pong[33] = static_cast<std::uint8_t>(length >> 8);
    pong[34] = static_cast<std::uint8_t>(length);
    pong.insert(pong.end(), description.begin(), description.begin() + static_cast<std::ptrdiff_t>(length));
    return pong;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = splitParts({reinterpret_cast<const char*>(data), size});
    const ByteView datagram(reinterpret_cast<const std::uint8_t*>(parts[0].data()), parts[0].size());
    (void)isDiscoveryPing(datagram);

    const auto info = parsePong(pongCarrying(parts[1]), "example.test", 19132);
    if (!info) return 0;
    const auto pong = buildPong(datagram, *info.value(), parts[2], parts[3]);
    if (!pong) return 0;

    // The LAN pong parses back, with the overrides cleaned and the ports ours.
    const auto lan = parsePong(pong.value(), "lan", 19132);
    if (!lan) std::abort();
    const auto& fields = lan.value()->Fields;
    if (fields[10] != "19132" || fields.size() != std::max<std::size_t>(info.value()->Fields.size(), 12)) std::abort();
    if (!velderhop::isBlank(parts[2]) && lan.value()->MOTD != sanitizeMOTD(parts[2])) std::abort();
    if (!velderhop::isBlank(parts[3]) && lan.value()->SubMOTD != sanitizeMOTD(parts[3])) std::abort();
    if (!std::equal(pong.value().begin() + 1, pong.value().begin() + 9, datagram.begin() + 1)) std::abort();
    return 0;
}
