#pragma once

#include <vector>

#include "control/codec/json_value.hpp"
#include "net/interfaces.hpp"
#include "relay/status.hpp"

namespace velderhop::control::codec {

// What the LAN side looks like, as "/api/lan" writes it: a map with
// "addresses" (this PC's IPv4 addresses: "address", "name", "prefix"),
// "consoles" (as the relay lists them: "address", "joined", "lastPingAgoMs",
// "pings") and "runningForMs".
JsonValue toJson(const std::vector<net::InterfaceAddress>& addresses, const relay::LanSnapshot& lan);

}  // namespace velderhop::control::codec
