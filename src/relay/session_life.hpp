#pragma once

#include <atomic>
#include <cstdint>

namespace velderhop::relay {

// What every kind of session has: the clock of its last traffic, either way
// (monotonic nanoseconds), whether the remote has answered it, and the flag of
// a close that happens once.
class SessionLife {
public:
    explicit SessionLife(std::int64_t now) noexcept : lastSeen(now) {}

    std::atomic<std::int64_t> lastSeen;
    std::atomic<bool> closed{false};
    std::atomic<bool> answered{false};

    // Silent both ways for longer than `limit`, or than `unansweredLimit`
    // while the remote has never answered.
    bool idleAt(std::int64_t now, std::int64_t limit, std::int64_t unansweredLimit) const noexcept {
        return now - lastSeen.load() > (answered.load() ? limit : unansweredLimit);
    }

protected:
    // True for the one caller that closes the session.
    bool claimClose() noexcept {
        bool expected = false;
        return closed.compare_exchange_strong(expected, true);
    }
};

}  // namespace velderhop::relay
