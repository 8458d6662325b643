/*
 * Converts a status snapshot into a JSON map, adding the optional entries only when their
 * condition holds; the map sorts by key, so insertion order does not matter.
 */
#include "control/codec/status_json.hpp"

#include "control/codec/remote_info_json.hpp"

namespace velderhop::control::codec {

JsonValue toJson(const relay::StatusSnapshot& status) {
    JsonMap out{
        {"running", status.running},
        {"version", status.version},
        {"lanPort", status.lanPort},
        {"sessions", status.sessions},
    };
    if (status.remote) out.emplace("remote", *status.remote);
    if (status.motd) out.emplace("motd", *status.motd);
    if (status.subMotd) out.emplace("subMotd", *status.subMotd);
    // Nested as a record, so its fields keep their own order inside the sorted map.
    if (status.server) out.emplace("server", toJson(*status.server));
    if (relay::usesNetherNet(status.transports)) {
        JsonArray names(status.transports.begin(), status.transports.end());
        out.emplace("transports", std::move(names));
    }
    return out;
}

}  // namespace velderhop::control::codec
