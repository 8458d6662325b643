/*
 * Walks the system's linked list of interface addresses and copies the wanted IPv4 ones out as
 * text, name and prefix. An interface with several IPv4 addresses gives several entries.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <cerrno>
#include <memory>

#include "net/interfaces.hpp"

namespace velderhop::net {

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return Error::wrap("cannot list network interfaces",
                           Error::fromSystem({errno, boost::system::system_category()}));
    // Frees the list on every return below; the results hold copies, so none points into it.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);

    std::vector<InterfaceAddress> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null pointer here, so test that before the family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        const auto& addr = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) continue;
        // Without an IPv4 netmask the address counts as a network of its own.
        int prefix = 32;
        if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
            prefix = prefixLength(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
        out.push_back({text, i->ifa_name ? i->ifa_name : "", prefix});
    }
    return out;
}

}  // namespace velderhop::net
