/*
 * Turns a remote's pong into a RemoteInfo and builds the pong that answers a console from it. Both
 * directions treat the description as a list of fields separated by ";", padded to twelve so that
 * fixed positions can be used. parsePong keeps the whole list, so buildPong passes on the fields
 * it does not rewrite.
 */
#include <algorithm>

#include "common/text.hpp"
#include "discovery/big_endian.hpp"
#include "discovery/offline_message.hpp"

namespace velderhop::discovery {

namespace {

// ID byte 1, time 8, GUID 8, magic 16 and description length 2 make 35; the description follows.
constexpr std::size_t pongHeaderSize = 35;
constexpr std::size_t pongGuidOffset = 9;
constexpr std::size_t pongMagicOffset = 17;
constexpr std::size_t pongLengthOffset = 33;
constexpr std::size_t minFields = 6;
constexpr std::size_t fullFields = 12;
constexpr std::size_t maxDescription = 65535;

// Splits at every ";"; empty fields count, so "a;" gives {"a", ""}.
std::vector<std::string> splitFields(std::string_view description) {
    std::vector<std::string> fields;
    for (;;) {
        const auto semi = description.find(';');
        // With no ";" left, `semi` is npos and substr takes the whole remainder as the last field.
        fields.emplace_back(description.substr(0, semi));
        if (semi == std::string_view::npos) return fields;
        description.remove_prefix(semi + 1);
    }
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ';';
        out += fields[i];
    }
    return out;
}

}  // namespace

Result<RemoteInfoPtr> parsePong(ByteView datagram, std::string_view host, std::int64_t port) {
    if (datagram.size() < pongHeaderSize || datagram[0] != 0x1C)
        return Error("remote did not return a Bedrock/RakNet pong");
    if (!std::equal(offlineMessageID.begin(), offlineMessageID.end(), datagram.begin() + pongMagicOffset))
        return Error("remote returned an invalid RakNet pong");
    const auto length = static_cast<std::size_t>(detail::getBigEndian<2>(&datagram[pongLengthOffset]));
    // The subtraction cannot wrap, as the size was checked above: a 125-byte datagram leaves 90
    // bytes, so a length of 90 passes and 91 fails.
    if (length == 0 || datagram.size() - pongHeaderSize < length)
        return Error("remote pong contains an invalid server description");

    // Bytes after the description are ignored; no encoding is assumed.
    const std::string_view description(reinterpret_cast<const char*>(datagram.data() + pongHeaderSize), length);
    auto fields = splitFields(description);
    if (fields.size() < minFields || fields[0] != "MCPE")
        return Error("remote replied, but it does not look like a Minecraft Bedrock server");
    // Six fields are enough to be accepted, so indexes 7 and 8 below may exist only through this
    // padding and then read as empty. Longer lists keep their extra fields.
    if (fields.size() < fullFields) fields.resize(fullFields);

    auto info = std::make_shared<RemoteInfo>();
    info->Host = std::string(host);
    info->Port = port;
    info->MOTD = fields[1];
    info->Protocol = fields[2];
    info->Version = fields[3];
    info->Players = fields[4];
    info->MaxPlayers = fields[5];
    info->SubMOTD = fields[7];
    info->GameMode = fields[8];
    info->ServerGUID = detail::getBigEndian<8>(&datagram[pongGuidOffset]);
    // Moved last, because the assignments above still copy from `fields`.
    info->Fields = std::move(fields);
    return RemoteInfoPtr(std::move(info));
}

Result<Bytes> buildPong(ByteView ping, const RemoteInfo& info, std::string_view motd, std::string_view subMotd) {
    // The ID byte and the eight time bytes are all that is used from the ping.
    if (ping.size() < 9) return Error("short client ping");

    auto fields = info.Fields;
    if (fields.size() < fullFields) fields.resize(fullFields);
    // A blank override leaves the remote's own text in place.
    if (!isBlank(motd)) fields[1] = sanitizeMOTD(motd);
    if (!isBlank(subMotd)) fields[7] = sanitizeMOTD(subMotd);
    // Consoles connect to the port in the pong: point them at us, not the remote.
    fields[10] = std::to_string(lanPort);
    if (fields[11].empty()) fields[11] = "19133";

    const std::string description = joinFields(fields);
    // The length field has 16 bits: 65535 still fits, while 65536 would be written as 0.
    if (description.size() > maxDescription) return Error("LAN server description is too long");

    Bytes pong(pongHeaderSize + description.size());
    pong[0] = 0x1C;
    std::copy(ping.begin() + 1, ping.begin() + 9, pong.begin() + 1);  // the console matches the time
    detail::putBigEndian<8>(&pong[pongGuidOffset], info.ServerGUID);
    std::copy(offlineMessageID.begin(), offlineMessageID.end(), pong.begin() + pongMagicOffset);
    // Big-endian, so a description of 300 bytes is written as 01 2C.
    detail::putBigEndian<2>(&pong[pongLengthOffset], description.size());
    std::copy(description.begin(), description.end(), pong.begin() + pongHeaderSize);
    return pong;
}

}  // namespace velderhop::discovery
