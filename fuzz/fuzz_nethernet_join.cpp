// A server's /v1/join body: whatever parses maps to a description and to
// server data that encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nethernet/join_info.hpp"
#include "nethernet/lan_advert.hpp"

using namespace velderhop::nethernet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto info = parseJoinInfo({reinterpret_cast<const char*>(data), size});
    if (!info) return 0;
    const auto remote = toRemoteInfo(info.value(), "example.test", 19132);
    if (remote.MOTD != info.value().name || remote.Fields.size() != 12) std::abort();

    const auto serverData = lanServerData(info.value(), "", "", "00ff");
    if (serverData.serverName.size() > maxAdvertText || serverData.levelName.size() > maxAdvertText) std::abort();
    const auto bytes = encodeServerData(serverData);
    if (!bytes) std::abort();
    const auto back = decodeServerData(bytes.value());
    if (!back || !(back.value() == serverData)) std::abort();
    return 0;
}
