#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

// Session descriptions as plain text, changed line by line: every line we do
// not mean to change keeps its bytes and its line ending.
namespace velderhop::nethernet {

// Larger descriptions are refused (the game's are a few KB).
inline constexpr std::size_t maxSdpSize = 64 * 1024;
inline constexpr std::size_t maxCandidateSize = 1024;
// The most trickled candidates put into one offer.
inline constexpr std::size_t maxTrickledCandidates = 64;

// A candidate as CANDIDATEADD carries it: "candidate:..." on one line,
// without the "a=" prefix.
Status checkCandidate(std::string_view candidate);

// The offer with each candidate added as an "a=candidate:" line at the end of
// the first media section's candidates (before "a=end-of-candidates" when
// there is one). The offer's own candidates stay; candidates it already holds
// are not added twice; no "a=end-of-candidates" is added.
Result<std::string> addCandidates(std::string_view offer, std::span<const std::string> candidates);

// The answer with its "a=candidate:" lines replaced by the one candidate given
// (without "a="): it takes the place of the first candidate line in each
// section that had any, or ends the first media section's candidates when
// none had. Every other line, "c=" and "a=end-of-candidates" included, stays
// byte for byte.
Result<std::string> replaceCandidates(std::string_view answer, std::string_view candidate);

// The value of the first "a=ice-ufrag:" line.
Result<std::string> iceUfrag(std::string_view sdp);

struct CandidateAddress {
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const CandidateAddress&, const CandidateAddress&) = default;
};

// Where to send a peer's datagrams: its UDP candidate (component 1) whose
// address is `resolvedAddress` (the address its signaling resolved to), else
// its first IPv4 UDP candidate.
Result<CandidateAddress> pickRemoteCandidate(std::string_view sdp, std::string_view resolvedAddress);

// A host candidate of ours, in libwebrtc's form.
struct HostCandidate {
    std::uint32_t foundation = 1;
    std::uint32_t priority = 2130706431;  // host type, highest local preference, component 1
    std::string address;
    std::uint16_t port = 0;
    std::string ufrag;  // the ICE user fragment of the description it goes with
    std::uint32_t networkId = 1;
    std::uint32_t networkCost = 10;
};

// "candidate:<foundation> 1 udp <priority> <address> <port> typ host
// generation 0 ufrag <ufrag> network-id <id> network-cost <cost>"
std::string formatHostCandidate(const HostCandidate& candidate);

}  // namespace velderhop::nethernet
