/*
 * Reads the JSON a server returns about itself and reshapes it into the record used for remotes.
 * parseJoinInfo bounds the size and depth of the input, then reads each known key through readText
 * or readInteger, which leave a missing or null field empty. toRemoteInfo then turns the numbers
 * into text, keeping "not given" apart from zero.
 */
#include "nethernet/join_info.hpp"

#include <cmath>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace velderhop::nethernet {

namespace {

namespace json = boost::json;

// Absent gives an empty string, while a given 0 gives "0".
std::string decimal(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string(); }

Error badField(std::string_view key, const char* kind) {
    return Error("invalid NetherNet join info: \"" + std::string(key) + "\" is not " + kind);
}

// An empty Status means success. A missing or null key also succeeds and leaves out as it was.
Status readText(const json::object& o, std::string_view key, std::string& out) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return badField(key, "a string");
    out = std::string(v->get_string());
    return std::nullopt;
}

Status readInteger(const json::object& o, std::string_view key, std::optional<std::int64_t>& out) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_int64()) {
        out = v->get_int64();
        return std::nullopt;
    }
    // Some writers send every number as a double: take those that are whole.
    if (v->is_double()) {
        const double d = v->get_double();
        // 20.0 is taken as 20 and 2.5 is refused. Below 9.0e15 a double holds whole numbers
        // exactly, and the cast to int64 cannot overflow.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) {
            out = static_cast<std::int64_t>(d);
            return std::nullopt;
        }
    }
    // Also reached by integers above the int64 maximum, which Boost.JSON stores as uint64.
    return badField(key, "an integer");
}

}  // namespace

Result<JoinInfo> parseJoinInfo(std::string_view body) {
    if (body.size() > maxJoinInfoSize) return Error("NetherNet join info too large");
    // A blank body is not valid JSON, so it has to be caught before the parser.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return JoinInfo{};

    json::parse_options options;
    // Deeper nesting makes the parser report an error through ec.
    options.max_depth = 32;
    boost::system::error_code ec;
    const json::value value = json::parse(body, ec, {}, options);
    if (ec) return Error("invalid NetherNet join info: " + ec.message());
    if (!value.is_object()) return Error("invalid NetherNet join info: not a JSON object");

    const auto& o = value.get_object();
    JoinInfo info;
    // The list is built in full, left to right, before the loop starts, so all fields are read and
    // the first error in this order is the one returned.
    for (const Status& s : {readText(o, "name", info.name), readInteger(o, "protocol", info.protocol),
                            readText(o, "version", info.version), readText(o, "level", info.level),
                            readInteger(o, "players", info.players), readInteger(o, "maxPlayers", info.maxPlayers),
                            readInteger(o, "gameType", info.gameType)})
        if (s) return *s;
    return info;
}

std::string gameModeName(std::optional<std::int64_t> gameType) {
    if (!gameType) return {};
    switch (*gameType) {
    case 0:
        return "Survival";
    case 1:
        return "Creative";
    case 2:
        return "Adventure";
    default:
        return std::to_string(*gameType);
    }
}

discovery::RemoteInfo toRemoteInfo(const JoinInfo& info, std::string_view host, std::int64_t port) {
    discovery::RemoteInfo r;
    r.Host = std::string(host);
    r.Port = port;
    r.MOTD = info.name;
    r.SubMOTD = info.level;
    r.Protocol = decimal(info.protocol);
    r.Version = info.version;
    r.Players = decimal(info.players);
    r.MaxPlayers = decimal(info.maxPlayers);
    r.GameMode = gameModeName(info.gameType);
    // The same record in RakNet's field order, which users of Fields expect.
    r.Fields = {"MCPE", r.MOTD, r.Protocol, r.Version, r.Players, r.MaxPlayers, "", r.SubMOTD, r.GameMode, "", "", ""};
    return r;
}

}  // namespace velderhop::nethernet
