/*
 * Checks a host and port, lists the base URLs to try for them, and writes a base URL as text.
 * joinCandidates runs checkHost before building anything, so the hosts it returns contain no
 * slash, space or at sign. urlText builds on hostHeader, so the two agree on brackets and on when
 * the port is shown.
 */
#include "signaling/url.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v6.hpp>

#include "common/text.hpp"

namespace velderhop::signaling {

namespace {

// A DNS name is at most 253 characters; an IPv6 address with a zone less.
constexpr std::size_t maxHostBytes = 253;

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
}

std::string_view schemeText(Scheme scheme) { return scheme == Scheme::https ? "https" : "http"; }

}  // namespace

std::uint16_t defaultPort(Scheme scheme) noexcept { return scheme == Scheme::https ? 443 : 80; }

std::string hostHeader(const BaseUrl& base) {
    // The default depends on the scheme: 443 is left out for https but written for http.
    if (base.port != defaultPort(base.scheme)) return joinHostPort(base.host, base.port);
    if (base.host.find(':') != std::string::npos) return "[" + base.host + "]";
    return base.host;
}

std::string urlText(const BaseUrl& base) { return std::string(schemeText(base.scheme)) + "://" + hostHeader(base); }

// An empty Status means the host is good. "a:80" passes the character test but is refused because
// it does not parse as an IPv6 address.
Status checkHost(std::string_view host) {
    if (host.empty()) return Error("empty host");
    if (host.size() > maxHostBytes) return Error("host name too long");
    if (!std::all_of(host.begin(), host.end(), isHostCharacter)) return Error("invalid host name");
    // A colon belongs only in an IPv6 address; anything else would read as a port.
    if (host.find(':') != std::string_view::npos) {
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return Error("invalid host name");
    }
    return std::nullopt;
}

Result<std::vector<BaseUrl>> joinCandidates(std::string_view host, std::int64_t port) {
    // Must come before the cast to 16 bits, which would turn 65537 into 1.
    if (port < 1 || port > 65535) return Error("invalid port " + std::to_string(port));
    if (const auto bad = checkHost(host)) return *bad;
    const auto given = static_cast<std::uint16_t>(port);
    const std::string name(host);
    const BaseUrl order[] = {{Scheme::https, name, given},
                             {Scheme::https, name, defaultPort(Scheme::https)},
                             {Scheme::http, name, given},
                             {Scheme::http, name, defaultPort(Scheme::http)}};
    std::vector<BaseUrl> candidates;
    // Port 19132 gives four entries; port 443 gives three, as the first two are equal and the
    // earlier one stays.
    for (const BaseUrl& url : order)
        if (std::find(candidates.begin(), candidates.end(), url) == candidates.end()) candidates.push_back(url);
    return candidates;
}

}  // namespace velderhop::signaling
