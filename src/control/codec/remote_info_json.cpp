/*
 * Maps a remote description to a JSON record rather than a map, so the order of the entries below
 * is the order of the output.
 */
#include "control/codec/remote_info_json.hpp"

namespace velderhop::control::codec {

JsonValue toJson(const discovery::RemoteInfo& info) {
    return JsonRecord{
        {"host", info.Host},
        {"port", info.Port},
        {"motd", info.MOTD},
        {"subMotd", info.SubMOTD},
        {"protocol", info.Protocol},
        {"version", info.Version},
        {"players", info.Players},
        {"maxPlayers", info.MaxPlayers},
        {"gameMode", info.GameMode},
    };
}

}  // namespace velderhop::control::codec
