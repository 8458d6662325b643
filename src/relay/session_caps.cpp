/*
 * Keeps a count per address and their sum in held_; each admitted session needs exactly one
 * release, or its place stays taken.
 */
#include "relay/session_caps.hpp"

namespace velderhop::relay {

SessionCaps::Verdict SessionCaps::admit(std::uint32_t address) {
    if (held_ >= total_) return Verdict::totalFull;
    auto found = byAddress_.find(address);
    if ((found == byAddress_.end() ? 0 : found->second) >= perAddress_) return Verdict::addressFull;
    if (found == byAddress_.end()) found = byAddress_.emplace(address, 0).first;
    ++found->second;
    ++held_;
    return Verdict::admitted;
}

void SessionCaps::release(std::uint32_t address) noexcept {
    auto found = byAddress_.find(address);
    // An address without a count changes nothing, so held_ cannot fall below zero.
    if (found == byAddress_.end()) return;
    --held_;
    if (--found->second == 0) byAddress_.erase(found);
}

}  // namespace velderhop::relay
