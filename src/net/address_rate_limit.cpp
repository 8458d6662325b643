#include "net/address_rate_limit.hpp"

namespace velderhop::net {

namespace {

constexpr std::int64_t unitsPerToken = 1'000'000'000;

}  // namespace

AddressRateLimit::AddressRateLimit(Rates rates) noexcept : rates_(rates) {
    total_.units = rates_.total * unitsPerToken;
    total_.at = 0;
}

// A bucket holds at most one second of its rate. A clock that went back
// restarts the measure from the new time without refilling.
void AddressRateLimit::refill(Bucket& bucket, std::int64_t rate, std::int64_t now) noexcept {
    const std::int64_t full = rate * unitsPerToken;
    if (now <= bucket.at) {
        bucket.at = now;
        return;
    }
    const std::int64_t elapsed = now - bucket.at;
    bucket.at = now;
    // elapsed * rate stays far from overflow once a full second is known to refill it all
    if (elapsed >= unitsPerToken || elapsed * rate >= full - bucket.units) bucket.units = full;
    else bucket.units += elapsed * rate;
}

bool AddressRateLimit::take(Bucket& bucket) noexcept {
    if (bucket.units < unitsPerToken) return false;
    bucket.units -= unitsPerToken;
    return true;
}

bool AddressRateLimit::allow(std::uint32_t address, std::int64_t now) noexcept {
    const std::size_t home = (address * 2654435761u) % slots;
    Slot* found = nullptr;
    Slot* reusable = nullptr;
    for (std::size_t i = 0; i < probes && !found; ++i) {
        Slot& s = slots_[(home + i) % slots];
        if (s.used && s.address == address) {
            found = &s;
            break;
        }
        if (reusable) continue;
        if (!s.used) {
            reusable = &s;
            continue;
        }
        refill(s.bucket, rates_.perAddress, now);
        if (s.bucket.units == rates_.perAddress * unitsPerToken) reusable = &s;
    }
    if (!found) {
        if (!reusable) return false;
        *reusable = Slot{address, true, Bucket{rates_.perAddress * unitsPerToken, now}};
        found = reusable;
    }
    refill(found->bucket, rates_.perAddress, now);
    refill(total_, rates_.total, now);
    if (found->bucket.units < unitsPerToken || total_.units < unitsPerToken) return false;
    take(found->bucket);
    take(total_);
    return true;
}

}  // namespace velderhop::net
