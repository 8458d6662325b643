#pragma once

#include <string_view>

namespace velderhop::control::page {

// The control page: one self-contained HTML document, embedded at build time.
std::string_view document() noexcept;

}  // namespace velderhop::control::page
