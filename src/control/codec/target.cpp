/*
 * Checks a probe target in a fixed order, host before port, and returns the first failure.
 */
#include "control/codec/target.hpp"

#include "common/text.hpp"

namespace velderhop::control::codec {

std::optional<std::string> validateTarget(std::string_view host, std::int64_t port) {
    // Trims only the local view; the caller's host keeps its surrounding space.
    host = trimSpace(host);
    if (host.empty()) return "enter a server address";
    if (host.find("://") != std::string_view::npos || host.find_first_of("/?#") != std::string_view::npos)
        return "enter only the server hostname/IP, not a URL";
    if (port < 1 || port > 65535) return "port must be between 1 and 65535";
    return std::nullopt;
}

}  // namespace velderhop::control::codec
