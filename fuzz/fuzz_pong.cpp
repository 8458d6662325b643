// A remote's reply to a probe, as the network may send it: parsePong must
// refuse or parse it, and whatever it parses must make a LAN pong that parses
// back to the same description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/offline_message.hpp"

using namespace velderhop::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView datagram(data, size);
    const auto info = parsePong(datagram, "example.test", 19132);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string clean = sanitizeMOTD(text);
    if (clean.size() > 80 || clean.find_first_of(";\r\n") != std::string::npos) std::abort();

    if (!info) return 0;
    if (info.value()->Fields.size() < 12 || info.value()->Fields[0] != "MCPE") std::abort();
    const Bytes ping = buildPing();
    const auto pong = buildPong(ping, *info.value(), "", "");
    if (!pong) return 0;  // a description at the size limit cannot grow by the LAN ports
    const auto again = parsePong(pong.value(), "example.test", 19132);
    if (!again || again.value()->MOTD != info.value()->MOTD || again.value()->ServerGUID != info.value()->ServerGUID)
        std::abort();
    return 0;
}
