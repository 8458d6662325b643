#pragma once

#include <atomic>
#include <cstdint>

namespace velderhop::relay {

// What every kind of session has: the clock of its last traffic, either way,
// and the flag of a close that happens once.
class SessionLife {
public:
    explicit SessionLife(std::int64_t now) noexcept : lastSeen(now) {}

    std::atomic<std::int64_t> lastSeen;
    std::atomic<bool> closed{false};

    bool idleAt(std::int64_t now, std::int64_t limit) const noexcept { return now - lastSeen.load() > limit; }

protected:
    // True for the one caller that closes the session.
    bool claimClose() noexcept {
        bool expected = false;
        return closed.compare_exchange_strong(expected, true);
    }
};

}  // namespace velderhop::relay
