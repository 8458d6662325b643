#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace velderhop::relay {

// How many sessions each source address holds, against a cap per address and
// a cap in total. Each session holds an upstream socket, so the total bounds
// the descriptors and memory that strangers can make the program hold. The
// map only holds addresses with a session, so it is bounded by the total.
class SessionCaps {
public:
    enum class Verdict { admitted, addressFull, totalFull };

    SessionCaps(std::size_t perAddress, std::size_t total) noexcept : perAddress_(perAddress), total_(total) {}

    // Counts a new session of `address` unless a cap refuses it.
    Verdict admit(std::uint32_t address);
    // The session of `address` has let go of its socket.
    void release(std::uint32_t address) noexcept;

    // The key of a source: its IPv4 address in host order; every other kind
    // of address shares one key (the LAN port takes IPv4 only).
    static std::uint32_t keyOf(const boost::asio::ip::address& address) noexcept {
        return address.is_v4() ? address.to_v4().to_uint() : 0;
    }

    std::size_t held() const noexcept { return held_; }
    std::size_t total() const noexcept { return total_; }

private:
    std::size_t perAddress_;
    std::size_t total_;
    std::size_t held_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> byAddress_;
};

}  // namespace velderhop::relay
