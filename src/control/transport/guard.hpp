#pragma once

#include <cstdint>
#include <optional>

#include "control/transport/envelope.hpp"

namespace velderhop::control::transport {

// Keeps other web sites away from the control server. The "Host" header must
// name this server ("127.0.0.1:PORT" or "localhost:PORT"), which defeats DNS
// rebinding; an API request that carries an "Origin" must come from the page
// itself, and an API POST whose "Sec-Fetch-Site" names another site is
// refused too, which defeats cross-site posts. Nothing when the request may pass,
// else the 403 reply: the JSON error on API paths, plain text elsewhere.
std::optional<Response> guardRequest(const Request& req, bool apiPath, std::uint16_t port);

}  // namespace velderhop::control::transport
