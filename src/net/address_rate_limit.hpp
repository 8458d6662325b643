#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velderhop::net {

// Token buckets for answers sent to a source: one per IPv4 address and one
// for all of them. A fixed table, so sources from any number of (spoofed)
// addresses cost the same memory: a new address takes the slot of one whose
// bucket has refilled (it is then no different from a new one), and when
// none nearby has, it is refused. Times are monotonic nanoseconds.
class AddressRateLimit {
public:
    struct Rates {
        std::int64_t perAddress;  // answers a second to one address; also its burst
        std::int64_t total;       // answers a second to all; also its burst
    };

    explicit AddressRateLimit(Rates rates) noexcept;

    // True when an answer to `address` may go out at `now`; takes its token.
    bool allow(std::uint32_t address, std::int64_t now) noexcept;

    static constexpr std::size_t slots = 512;
    static constexpr std::size_t probes = 8;

private:
    struct Bucket {
        std::int64_t units = 0;  // tokens in billionths, so refills need no fractions
        std::int64_t at = 0;     // when `units` was last brought up to date
    };
    struct Slot {
        std::uint32_t address = 0;
        bool used = false;
        Bucket bucket;
    };

    static void refill(Bucket& bucket, std::int64_t rate, std::int64_t now) noexcept;
    static bool take(Bucket& bucket) noexcept;

    Rates rates_;
    Bucket total_;
    std::array<Slot, slots> slots_{};
};

}  // namespace velderhop::net
