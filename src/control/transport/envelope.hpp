#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "control/codec/json_value.hpp"

namespace velderhop::control::transport {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A complete JSON reply: the value written compactly with one line feed after
// it, "Content-Type: application/json; charset=utf-8", "Cache-Control: no-store".
Response jsonResponse(http::status status, const codec::JsonValue& value);

// The API's failure reply: {"error":message,"ok":false}.
Response errorReply(http::status status, std::string_view message);

// The HTTP layer's plain-text error: the message and a line feed, with
// "X-Content-Type-Options: nosniff" and no Cache-Control.
Response plainTextError(http::status status, std::string_view message);

// The method rule of the API routes: an exact, case-sensitive comparison.
// Nothing when the request uses `method`, else the 405 reply "<method> required".
std::optional<Response> requireMethod(const Request& req, std::string_view method);

}  // namespace velderhop::control::transport
