#include "relay/relay_config.hpp"

namespace velderhop::relay {

std::int64_t wallClockNanos() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace velderhop::relay
