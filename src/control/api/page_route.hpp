#pragma once

#include <string_view>

#include "control/transport/envelope.hpp"

namespace velderhop::control::api {

// The catch-all route: the control page at exactly "/", for every method;
// the plain-text 404 for any other path.
transport::Response handlePage(std::string_view path);

}  // namespace velderhop::control::api
