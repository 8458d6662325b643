/*
 * Builds the LAN reply as a JSON map holding two arrays, with one entry per address and per
 * console in the order given.
 */
#include "control/codec/lan_json.hpp"

namespace velderhop::control::codec {

JsonValue toJson(const std::vector<net::InterfaceAddress>& addresses, const relay::LanSnapshot& lan) {
    JsonArray own;
    own.reserve(addresses.size());
    for (const auto& a : addresses)
        own.push_back(JsonMap{{"address", a.address}, {"name", a.name}, {"prefix", a.prefix}});
    JsonArray consoles;
    consoles.reserve(lan.consoles.size());
    // Decided once from the snapshot's transport list, so either every console entry carries
    // "transport" or none does.
    const bool named = relay::usesNetherNet(lan.transports);
    for (const auto& c : lan.consoles) {
        JsonMap console{
            {"address", c.address}, {"joined", c.joined}, {"lastPingAgoMs", c.lastPingAgoMs}, {"pings", c.pings}};
        if (named) console.emplace("transport", c.transport);
        consoles.push_back(std::move(console));
    }
    return JsonMap{{"addresses", std::move(own)}, {"consoles", std::move(consoles)}, {"runningForMs", lan.runningForMs}};
}

}  // namespace velderhop::control::codec
