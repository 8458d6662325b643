#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "nethernet/bytes.hpp"

// The server data of a LAN discovery response: what the console's card of a
// LAN game shows and how to reach it.
namespace velderhop::nethernet {

inline constexpr std::int32_t transportLayerNetherNet = 2;
inline constexpr std::int32_t connectionTypeLanSignaling = 4;

struct ServerData {
    std::uint8_t version = 6;
    std::string serverName;  // the card's title
    std::string levelName;   // the card's second line
    std::int32_t gameType = 0;
    std::int32_t playerCount = 0;
    std::int32_t maxPlayerCount = 0;
    bool editorWorld = false;  // true hides the card outside Editor mode
    bool hardcore = false;
    bool onlineSignIn = false;      // accepts Xbox sign-in
    bool selfSignedSignIn = false;  // accepts LAN (self-signed) sign-in
    std::string nonce;
    std::int32_t transportLayer = transportLayerNetherNet;
    std::int32_t connectionType = connectionTypeLanSignaling;

    friend bool operator==(const ServerData&, const ServerData&) = default;
};

// The layouts known: version 6 only.
bool isKnownServerDataVersion(std::uint8_t version) noexcept;

// Writes `data` in the layout of data.version; an unknown version is an error.
Result<Bytes> encodeServerData(const ServerData& data);

// Reads a layout of a known version. Bytes after the last field are ignored.
Result<ServerData> decodeServerData(ByteView bytes);

}  // namespace velderhop::nethernet
