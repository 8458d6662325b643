#pragma once

#include <string_view>

#include "control/transport/envelope.hpp"

namespace velderhop::control::transport {

// 301 to `location`, as Go's http.Redirect writes it: GET and HEAD get a short
// HTML body with a link; other methods an empty one.
Response movedPermanently(const Request& req, std::string_view location);

}  // namespace velderhop::control::transport
