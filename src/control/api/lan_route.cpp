#include "control/api/lan_route.hpp"

#include "control/codec/lan_json.hpp"

namespace velderhop::control::api {

namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

boost::asio::awaitable<Response> handleLan(const Request& req, RelayControl& relay, const InterfaceList& interfaces) {
    if (auto refused = requireMethod(req, "GET")) co_return std::move(*refused);
    // Without the interface list the consoles are still worth showing: the
    // page then names no address of this PC.
    auto own = interfaces();
    const auto lan = co_await relay.Lan();
    co_return jsonResponse(http::status::ok,
                           JsonMap{{"lan", toJson(own ? own.value() : std::vector<net::InterfaceAddress>{}, lan)},
                                   {"ok", true}});
}

}  // namespace velderhop::control::api
