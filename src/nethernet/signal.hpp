#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

// The signals that negotiate a WebRTC connection, carried in discovery
// messages as text: "TYPE CONNID DATA".
namespace velderhop::nethernet {

enum class SignalType {
    connectRequest,   // CONNECTREQUEST: the console's offer
    connectResponse,  // CONNECTRESPONSE: the host's answer
    candidateAdd,     // CANDIDATEADD: one ICE candidate, no "a=" prefix
    connectError,     // CONNECTERROR: a decimal error code
};

struct Signal {
    SignalType type = SignalType::connectRequest;
    std::uint64_t connectionId = 0;
    std::string data;
    friend bool operator==(const Signal&, const Signal&) = default;
};

// Codes of CONNECTERROR that we send.
inline constexpr int connectErrorNegotiationTimeout = 2;
inline constexpr int connectErrorConnectResponse = 7;
inline constexpr int connectErrorResponseTimeout = 14;
inline constexpr int connectErrorGeneric = 35;

std::string_view signalTypeName(SignalType type) noexcept;

// Splits at the first two spaces; the connection id is a decimal uint64.
// A signal of an unknown type is an error that names it. A missing DATA
// part is empty data.
Result<Signal> parseSignal(std::string_view text);

std::string formatSignal(const Signal& signal);

}  // namespace velderhop::nethernet
