#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velderhop::control::codec {

// Empty when host and port may be probed, else the user-facing reason.
std::optional<std::string> validateTarget(std::string_view host, std::int64_t port);

}  // namespace velderhop::control::codec
