#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velderhop::relay {

// The consoles that the LAN port heard during one run, by IPv4 address (not
// by port): pings answered and when, and when each was last heard. A fixed
// table: the least recently heard address makes room for a new one, so pings
// from any number of (spoofed) addresses cost the same memory, and recording
// one is a hash probe and a move to the front of a list.
class HeardConsoles {
public:
    static constexpr std::size_t capacity = 256;

    struct Entry {
        std::uint32_t address = 0;   // host byte order
        std::int64_t pings = 0;      // discovery pings answered
        std::int64_t lastPing = 0;   // wall-clock ns; 0 before the first ping
        std::int64_t lastHeard = 0;  // wall-clock ns of its last ping or new session
    };

    HeardConsoles();

    void pinged(std::uint32_t address, std::int64_t now) noexcept;
    // The address opened a session (it joined without pinging, or after).
    void sessionOpened(std::uint32_t address, std::int64_t now) noexcept;
    void clear() noexcept;

    std::size_t size() const noexcept { return size_; }
    // Most recently heard first, at most `limit`.
    std::vector<Entry> mostRecent(std::size_t limit) const;

private:
    using Slot = std::uint16_t;
    static constexpr Slot none = 0xFFFF;
    static constexpr std::size_t indexSize = 2 * capacity;  // half full at most: short probes

    Entry& touch(std::uint32_t address, std::int64_t now) noexcept;
    std::size_t home(std::uint32_t address) const noexcept;
    std::size_t find(std::uint32_t address) const noexcept;  // index position, or indexSize
    void unindex(std::size_t position) noexcept;
    void unlink(Slot s) noexcept;
    void pushFront(Slot s) noexcept;

    std::array<Entry, capacity> entries_{};
    std::array<Slot, capacity> prev_{};
    std::array<Slot, capacity> next_{};
    std::array<Slot, indexSize> index_{};  // open addressing, linear probes
    Slot head_ = none;                     // most recently heard
    Slot tail_ = none;                     // least recently heard
    std::size_t size_ = 0;
};

}  // namespace velderhop::relay
