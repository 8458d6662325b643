/*
 * Answers status, start and stop requests through the one RelayControl they are handed. Each
 * handler checks the method before it touches the relay. Start and stop await their action first
 * and Status after it, so the reply shows the relay as it stands once the action has finished.
 */
#include "control/api/relay_routes.hpp"

#include "control/codec/remote_info_json.hpp"
#include "control/api/requests.hpp"
#include "control/codec/status_json.hpp"

namespace velderhop::control::api {

namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

boost::asio::awaitable<Response> handleStatus(const Request& req, RelayControl& relay) {
    if (auto refused = requireMethod(req, "GET")) co_return std::move(*refused);
    const auto status = co_await relay.Status();
    co_return jsonResponse(http::status::ok, JsonMap{{"ok", true}, {"status", toJson(status)}});
}

boost::asio::awaitable<Response> handleStart(const Request& req, bool bodyTooLarge, RelayControl& relay) {
    if (auto refused = requireMethod(req, "POST")) co_return std::move(*refused);
    startRequest request;
    if (auto refused = decodeTarget(req, bodyTooLarge, request)) co_return std::move(*refused);

    // A null or absent "motd" or "subMotd" arrives here as an empty string and is not refused.
    auto started = co_await relay.Start(request.Host, request.Port, request.MOTD, request.SubMOTD);
    if (!started) co_return errorReply(http::status::bad_request, started.error().message());
    // A snapshot of its own: another request may have changed the relay since.
    const auto status = co_await relay.Status();
    co_return jsonResponse(http::status::ok,
                           JsonMap{{"ok", true}, {"server", toJson(*started.value())}, {"status", toJson(status)}});
}

boost::asio::awaitable<Response> handleStop(const Request& req, RelayControl& relay) {
    if (auto refused = requireMethod(req, "POST")) co_return std::move(*refused);
    // Stop yields no value, so this route has no failure reply of its own; the outcome shows only
    // in the status read next.
    co_await relay.Stop();
    const auto status = co_await relay.Status();
    co_return jsonResponse(http::status::ok, JsonMap{{"ok", true}, {"status", toJson(status)}});
}

}  // namespace velderhop::control::api
