/*
 * Asks Windows for its IPv4 adapters in one buffer, then walks the adapters and the unicast
 * addresses of each, giving one entry per address. The records link to each other inside that
 * buffer, so it must stay alive and unchanged during the walk.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf16.hpp"
#include "net/interfaces.hpp"

namespace velderhop::net {

namespace {

// The adapter's names as UTF-8; none when the system gives none.
std::string utf8(const wchar_t* wide) { return wide ? narrow(wide) : std::string(); }

std::string dotted(const sockaddr_in& addr) {
    // The address is stored in network byte order, so its bytes in memory are already in the order
    // they are written.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&addr.sin_addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between the two calls: try again with the size asked for.
    ULONG size = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    // Starts as an overflow so that the loop runs at least once.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        // On overflow the call stores the size it needs in `size`, which the next attempt
        // allocates. A fourth overflow ends in the error return below.
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Having no addresses is an empty list, not a failure.
    if (result == ERROR_NO_DATA) return std::vector<InterfaceAddress>{};
    if (result != NO_ERROR)
        return Error::wrap("cannot list network interfaces",
                           Error::fromSystem({static_cast<int>(result), boost::system::system_category()}));

    std::vector<InterfaceAddress> out;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        // Converted once and repeated for every address of the adapter.
        const std::string name = utf8(a->FriendlyName);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            out.push_back({dotted(*reinterpret_cast<const sockaddr_in*>(sa)), name,
                           static_cast<int>(u->OnLinkPrefixLength)});
        }
    }
    return out;
}

}  // namespace velderhop::net
