#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace velderhop::app {

// Asks the system to open `address` with the user's default handler and does
// not wait for it. Windows: "rundll32 url.dll,FileProtocolHandler <address>"
// from the system directory. Elsewhere: "xdg-open <address>" from PATH. The
// program's standard streams go to the null device. Returns the launch error.
Status openBrowser(const std::string& address);

// The places where `name` is looked for, in order: each absolute directory of
// the PATH value `searchPath`. Empty and relative entries are skipped, so the
// current directory is never searched.
std::vector<std::string> executableCandidates(std::string_view name, std::string_view searchPath);

}  // namespace velderhop::app
