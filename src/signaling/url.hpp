#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace velderhop::signaling {

enum class Scheme { http, https };

// Where a remote's signaling is served: scheme, host (a name or an IP
// address, IPv6 without brackets) and port.
struct BaseUrl {
    Scheme scheme = Scheme::http;
    std::string host;
    std::uint16_t port = 80;

    bool operator==(const BaseUrl&) const = default;
};

std::uint16_t defaultPort(Scheme scheme) noexcept;

// "https://host:port", without the port when it is the scheme's default,
// and with brackets around an IPv6 address.
std::string urlText(const BaseUrl& base);

// The Host header's value: the same host and port as urlText.
std::string hostHeader(const BaseUrl& base);

// A host that can go into a URL and a Host header as it is: a DNS name or an
// IP address, nothing that could add a path, a user or a header line.
Status checkHost(std::string_view host);

// Where the game looks for a server's signaling, in its order of preference:
// https://host:port, https://host, http://host:port, http://host. An entry
// equal to an earlier one (port 443 or 80) is left out.
Result<std::vector<BaseUrl>> joinCandidates(std::string_view host, std::int64_t port);

}  // namespace velderhop::signaling
