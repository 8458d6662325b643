/*
 * Runs one probe per accepted POST: the method and then the decoded body must pass before the
 * probe is awaited, and its result decides the reply.
 */
#include "control/api/probe_route.hpp"

#include "control/codec/remote_info_json.hpp"
#include "control/api/requests.hpp"
#include "discovery/probe.hpp"

namespace velderhop::control::api {

namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

boost::asio::awaitable<Response> handleProbe(const Request& req, bool bodyTooLarge, const ProbeFunction& probe) {
    if (auto refused = requireMethod(req, "POST")) co_return std::move(*refused);
    probeRequest request;
    // Past this line Host is trimmed and has passed validateTarget together with Port. A body cut
    // at the size limit always ends here.
    if (auto refused = decodeTarget(req, bodyTooLarge, request)) co_return std::move(*refused);

    auto result = co_await probe(request.Host, request.Port, discovery::probeTimeout);
    if (!result) co_return errorReply(http::status::bad_gateway, result.error().message());
    co_return jsonResponse(http::status::ok, JsonMap{{"ok", true}, {"server", toJson(*result.value())}});
}

}  // namespace velderhop::control::api
