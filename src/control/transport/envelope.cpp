/*
 * Builds the control server's HTTP replies, JSON or plain text, and checks request methods.
 * errorReply and requireMethod both end in jsonResponse, so their replies carry the same headers
 * as a successful JSON one.
 */
#include "control/transport/envelope.hpp"

#include <string>

#include <boost/beast/http/field.hpp>

namespace velderhop::control::transport {

Response jsonResponse(http::status status, const codec::JsonValue& value) {
    Response res{status, 11};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = codec::writeJson(value);
    // Must follow the body: it derives Content-Length from the body's size at this point.
    res.prepare_payload();
    return res;
}

Response errorReply(http::status status, std::string_view message) {
    return jsonResponse(status, codec::JsonMap{{"ok", false}, {"error", std::string(message)}});
}

Response plainTextError(http::status status, std::string_view message) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body().assign(message.data(), message.size());
    res.body() += '\n';
    res.prepare_payload();
    return res;
}

std::optional<Response> requireMethod(const Request& req, std::string_view method) {
    // HEAD gets no exception: where "GET" is required, it receives the 405 too.
    if (std::string_view(req.method_string()) == method) return std::nullopt;
    return errorReply(http::status::method_not_allowed, std::string(method) + " required");
}

}  // namespace velderhop::control::transport
