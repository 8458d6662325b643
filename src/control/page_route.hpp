#pragma once

#include <string_view>

#include "control/envelope.hpp"

namespace velderhop::control {

// The catch-all route: the control page at exactly "/", for every method;
// the plain-text 404 for any other path.
Response handlePage(std::string_view path);

}  // namespace velderhop::control
