/*
 * Records consoles in a fixed set of slots, each used slot being linked into a recency list and
 * entered in a hash index by address. Both recording calls go through touch, which finds or
 * creates the entry and moves it to the front; when the table is full, the tail's slot is reused.
 * List and index must change together. There is no locking here, so callers must serialize access.
 */
#include "relay/heard_consoles.hpp"

namespace velderhop::relay {

// The index starts zero-filled, and 0 is a valid slot, so it must be filled with `none` before the
// first lookup.
HeardConsoles::HeardConsoles() { clear(); }

void HeardConsoles::clear() noexcept {
    index_.fill(none);
    head_ = tail_ = none;
    size_ = 0;
}

void HeardConsoles::pinged(std::uint32_t address, std::int64_t now) noexcept {
    Entry& e = touch(address, now);
    ++e.pings;
    e.lastPing = now;
}

void HeardConsoles::sessionOpened(std::uint32_t address, std::int64_t now) noexcept { touch(address, now); }

std::vector<HeardConsoles::Entry> HeardConsoles::mostRecent(std::size_t limit) const {
    std::vector<Entry> out;
    out.reserve(limit < size_ ? limit : size_);
    for (Slot s = head_; s != none && out.size() < limit; s = next_[s]) out.push_back(entries_[s]);
    return out;
}

HeardConsoles::Entry& HeardConsoles::touch(std::uint32_t address, std::int64_t now) noexcept {
    Slot s;
    if (const std::size_t at = find(address); at != indexSize) {
        s = index_[at];
        if (s != head_) {
            unlink(s);
            pushFront(s);
        }
    } else {
        if (size_ < capacity) {
            s = static_cast<Slot>(size_++);
        } else {
            s = tail_;
            // Has to run before the entry is overwritten, since find and unindex read addresses
            // from entries_.
            unindex(find(entries_[s].address));
            unlink(s);
        }
        entries_[s] = Entry{address, 0, 0, now};
        // At most 256 of the 512 positions are taken, so a free one is always reached.
        std::size_t free = home(address);
        while (index_[free] != none) free = (free + 1) % indexSize;
        index_[free] = s;
        pushFront(s);
    }
    entries_[s].lastHeard = now;
    return entries_[s];
}

// The shift keeps the top 9 of 32 bits, 0 to 511, which matches indexSize; a larger capacity needs
// a smaller shift.
std::size_t HeardConsoles::home(std::uint32_t address) const noexcept {
    // Fibonacci hashing: neighbouring addresses spread over the index.
    return static_cast<std::size_t>((address * 2654435769u) >> 23) % indexSize;
}

std::size_t HeardConsoles::find(std::uint32_t address) const noexcept {
    for (std::size_t at = home(address);; at = (at + 1) % indexSize) {
        if (index_[at] == none) return indexSize;
        if (entries_[index_[at]].address == address) return at;
    }
}

// Removes one index entry and moves later members of its probe run back, so
// lookups never need tombstones.
void HeardConsoles::unindex(std::size_t position) noexcept {
    std::size_t hole = position;
    for (std::size_t at = (hole + 1) % indexSize; index_[at] != none; at = (at + 1) % indexSize) {
        // With the hole at 510 and `at` at 1, an entry whose home is 511 stays, while one whose
        // home is 510 moves; left there, a lookup would stop at the hole and miss it.
        const std::size_t want = home(entries_[index_[at]].address);
        // Move it into the hole unless its home lies cyclically in (hole, at].
        const bool homeBetween = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
        if (!homeBetween) {
            index_[hole] = index_[at];
            hole = at;
        }
    }
    index_[hole] = none;
}

// Leaves the links of `s` itself stale; pushFront sets both again.
void HeardConsoles::unlink(Slot s) noexcept {
    if (prev_[s] != none) next_[prev_[s]] = next_[s];
    else head_ = next_[s];
    if (next_[s] != none) prev_[next_[s]] = prev_[s];
    else tail_ = prev_[s];
}

// `s` must not be in the list already.
void HeardConsoles::pushFront(Slot s) noexcept {
    prev_[s] = none;
    next_[s] = head_;
    if (head_ != none) prev_[head_] = s;
    head_ = s;
    if (tail_ == none) tail_ = s;
}

}  // namespace velderhop::relay
