#include "control/api/router.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "control/transport/guard.hpp"
#include "control/api/page_route.hpp"
#include "control/codec/path_clean.hpp"
#include "control/transport/redirect.hpp"
#include "control/api/relay_routes.hpp"
#include "relay/link_probe.hpp"

namespace velderhop::control::api {

namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

namespace {

// Paths are routed as they arrive, without percent-decoding: the page never
// encodes its paths, and an encoded "/api/%73tatus" gets the plain 404 instead
// of reaching an API route by a second spelling.
struct Target {
    std::string_view path;
    std::string_view query;
};

// Origin form only ("/path?query"). The absolute and asterisk forms have no
// use on this server.
std::optional<Target> splitTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return Target{target, {}};
    return Target{target.substr(0, mark), target.substr(mark + 1)};
}

// What an API route may use besides the request.
struct RouteParts {
    RelayControl& relay;
    const ProbeFunction& probe;
    const InterfaceList& interfaces;
};

using RouteHandler = boost::asio::awaitable<Response> (*)(const Request& req, bool bodyTooLarge,
                                                          const RouteParts& parts);

struct ApiRoute {
    std::string_view path;
    RouteHandler handle;
};

// The API, matched exactly; every other path goes to the page route.
constexpr ApiRoute apiRoutes[] = {
    {"/api/status", [](const Request& req, bool, const RouteParts& p) { return handleStatus(req, p.relay); }},
    {"/api/lan", [](const Request& req, bool, const RouteParts& p) { return handleLan(req, p.relay, p.interfaces); }},
    {"/api/probe",
     [](const Request& req, bool bodyTooLarge, const RouteParts& p) { return handleProbe(req, bodyTooLarge, p.probe); }},
    {"/api/start",
     [](const Request& req, bool bodyTooLarge, const RouteParts& p) { return handleStart(req, bodyTooLarge, p.relay); }},
    {"/api/stop", [](const Request& req, bool, const RouteParts& p) { return handleStop(req, p.relay); }},
};

const ApiRoute* findApiRoute(std::string_view path) {
    for (const auto& route : apiRoutes)
        if (route.path == path) return &route;
    return nullptr;
}

}  // namespace

Router::Router(RelayControl& relay, std::uint16_t port) : Router(relay, port, relay::probeLinkInfo) {}

Router::Router(RelayControl& relay, std::uint16_t port, ProbeFunction probe, InterfaceList interfaces)
    : relay_(relay), port_(port), probe_(std::move(probe)), interfaces_(std::move(interfaces)) {}

boost::asio::awaitable<Response> Router::handle(const Request& req, bool bodyTooLarge) const {
    const auto target = splitTarget(req.target());
    if (!target) co_return plainTextError(http::status::bad_request, "400 Bad Request");

    const std::string clean = cleanPath(target->path);
    if (auto refused = guardRequest(req, findApiRoute(clean) != nullptr, port_)) co_return std::move(*refused);

    if (clean != target->path) {
        std::string location = clean;
        if (!target->query.empty()) location.append("?").append(target->query);
        co_return movedPermanently(req, location);
    }

    if (const ApiRoute* route = findApiRoute(target->path))
        co_return co_await route->handle(req, bodyTooLarge, RouteParts{relay_, probe_, interfaces_});
    co_return handlePage(target->path);
}

}  // namespace velderhop::control::api
