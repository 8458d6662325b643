#pragma once

#include <string>
#include <string_view>

namespace velderhop::control::codec {

// The canonical form of a request path: repeated "/" collapsed, "." and ".."
// segments resolved, a trailing "/" kept; always starts with "/".
std::string cleanPath(std::string_view path);

}  // namespace velderhop::control::codec
