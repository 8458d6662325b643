#include "control/transport/guard.hpp"

#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>

namespace velderhop::control::transport {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "127.0.0.1:PORT" or "localhost:PORT", the name in any letter case.
bool isOwnAuthority(std::string_view authority, std::string_view port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.substr(colon + 1) != port) return false;
    const auto name = authority.substr(0, colon);
    return equalsIgnoringCase(name, "127.0.0.1") || equalsIgnoringCase(name, "localhost");
}

bool isOwnOrigin(std::string_view origin, std::string_view port) {
    constexpr std::string_view scheme = "http://";
    return origin.size() > scheme.size() && equalsIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
           isOwnAuthority(origin.substr(scheme.size()), port);
}

Response refuse(bool apiPath, std::string_view reason) {
    if (apiPath) return errorReply(http::status::forbidden, reason);
    return plainTextError(http::status::forbidden, "403 forbidden");
}

}  // namespace

std::optional<Response> guardRequest(const Request& req, bool apiPath, std::uint16_t port) {
    const std::string portText = std::to_string(port);

    // Exactly one Host: a second one could hide the real target.
    const auto hosts = req.equal_range(http::field::host);
    const auto hostCount = std::distance(hosts.first, hosts.second);
    if (hostCount != 1 || !isOwnAuthority(std::string_view(hosts.first->value()), portText))
        return refuse(apiPath, "request refused: unexpected host");

    if (apiPath) {
        const auto origins = req.equal_range(http::field::origin);
        for (auto it = origins.first; it != origins.second; ++it)
            if (!isOwnOrigin(std::string_view(it->value()), portText))
                return refuse(apiPath, "request refused: cross-site request");
        // Browsers say where a request comes from: "same-origin" from the
        // page, "none" for one the user made. A post from anywhere else is a
        // page of another site acting on the relay, even where it sends no
        // Origin.
        if (std::string_view(req.method_string()) == "POST") {
            const auto sites = req.equal_range("Sec-Fetch-Site");
            for (auto it = sites.first; it != sites.second; ++it) {
                const std::string_view site(it->value());
                if (site != "same-origin" && site != "none")
                    return refuse(apiPath, "request refused: cross-site request");
            }
        }
    }
    return std::nullopt;
}

}  // namespace velderhop::control::transport
