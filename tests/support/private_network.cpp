/*
 * Reads the environment to tell whether tests have a private network and whether CI is running
 * them.
 */
#include "support/private_network.hpp"

#include <cstdlib>
#include <string_view>

namespace velderhop::test {

std::optional<std::string> privateNetworkMissing() {
    // Being set is enough, even to an empty value, and this wins over VELDERHOP_NO_NETNS.
    if (std::getenv("VELDERHOP_TEST_NETNS")) return std::nullopt;
    if (const char* reason = std::getenv("VELDERHOP_NO_NETNS")) return std::string(reason);
    return std::string("not started through scripts/in-netns (ctest does that)");
}

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace velderhop::test
