// What arrives on UDP 7551: whole datagrams (which nearly always fail the
// checksum), and the same bytes as a plain text and as server data, to reach
// the parsers behind the checksum. Whatever parses must write back and parse
// to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nethernet/discovery_packet.hpp"
#include "nethernet/server_data.hpp"

using namespace velderhop::nethernet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    (void)decodeDiscoveryPacket(input);

    if (const auto packet = parseDiscoveryPlainText(input)) {
        const auto datagram = encodeDiscoveryPacket(packet.value());
        if (!datagram) std::abort();  // a parsed plain text is never too large to send
        if (datagram.value().size() > maxDiscoveryDatagram) std::abort();
        const auto back = decodeDiscoveryPacket(datagram.value());
        if (!back || !(back.value() == packet.value())) std::abort();
    }

    if (const auto serverData = decodeServerData(input)) {
        const auto bytes = encodeServerData(serverData.value());
        if (!bytes) std::abort();
        const auto back = decodeServerData(bytes.value());
        if (!back || !(back.value() == serverData.value())) std::abort();
    }
    return 0;
}
