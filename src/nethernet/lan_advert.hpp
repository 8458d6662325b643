#pragma once

#include <string>
#include <string_view>

#include "nethernet/join_info.hpp"
#include "nethernet/server_data.hpp"

// How Velderhop presents a remote NetherNet server on the LAN. The choices the
// game's documentation leaves open are made here, and only here.
namespace velderhop::nethernet {

// The layout the game has used since August 2026; a version 7 (protocol and
// game version added) came and went that month.
inline constexpr std::uint8_t advertisedServerDataVersion = 6;

// The remote checks the player's Xbox sign-in, as dedicated servers do by
// default; inviting a self-signed (LAN) login would only end in its refusal.
inline constexpr bool advertiseOnlineSignIn = true;
inline constexpr bool advertiseSelfSignedSignIn = false;

// A LAN host puts a random hex nonce here for the login data; the remote never
// issued one and cannot check it, so a fresh random one per run looks like a
// LAN host and promises nothing: advertNonce() makes it from 16 random bytes.
inline constexpr std::size_t advertNonceBytes = 16;

// Card texts are cut (at a character boundary) to keep the answer small.
inline constexpr std::size_t maxAdvertText = 255;

// Lowercase hex of `random` (advertNonceBytes of them).
std::string advertNonce(ByteView random);

// The server data that answers a console's discovery request: the remote's
// name and level unless the user chose a LAN name or subtitle (blank means
// not chosen), its counts and game type (clamped to int32), our choices above.
ServerData lanServerData(const JoinInfo& info, std::string_view lanName, std::string_view lanSubtitle,
                         std::string nonce);

}  // namespace velderhop::nethernet
