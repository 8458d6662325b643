#pragma once

#include "control/codec/json_value.hpp"
#include "discovery/remote_info.hpp"

namespace velderhop::control::codec {

// A remote server's description as the API writes it: a record of host, port,
// motd, subMotd, protocol, version, players, maxPlayers and gameMode, in that
// order. Only the port is a number; empty texts are still written. The GUID
// and the raw field list stay internal.
JsonValue toJson(const discovery::RemoteInfo& info);

}  // namespace velderhop::control::codec
