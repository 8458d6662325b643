#pragma once

#include "control/codec/json_value.hpp"
#include "relay/status.hpp"

namespace velderhop::control::codec {

// The relay's status as the API writes it: a map with "running", "version",
// "lanPort" and "sessions" always, and "remote", "motd", "subMotd" and
// "server" only when the snapshot holds them (absent, never null).
JsonValue toJson(const relay::StatusSnapshot& status);

}  // namespace velderhop::control::codec
