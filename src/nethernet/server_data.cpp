/*
 * Converts server data to and from bytes by walking a table of fields, so writing and reading
 * share one field order. The version byte comes first and selects the table through layoutOf; an
 * empty table means an unknown version, which both directions refuse. Each table entry pairs a
 * wire form with a pointer to a member, and both switches must handle the same forms. Decoding
 * fills a local value and returns it only after the last field, so a failure gives no partial
 * data.
 */
#include "nethernet/server_data.hpp"

#include <algorithm>
#include <span>

namespace velderhop::nethernet {

namespace {

enum class Wire { text, zigzag32, int32, boolean };

// One field of a layout: how it is written and where it lives.
struct Field {
    // `wire` decides which one of the three member pointers is set; the others are null and must
    // not be used. The four helpers below keep the pairs right.
    Wire wire;
    std::string ServerData::*text = nullptr;
    std::int32_t ServerData::*number = nullptr;
    bool ServerData::*flag = nullptr;
};

constexpr Field text(std::string ServerData::*m) { return {Wire::text, m, nullptr, nullptr}; }
constexpr Field zigzag(std::int32_t ServerData::*m) { return {Wire::zigzag32, nullptr, m, nullptr}; }
constexpr Field int32(std::int32_t ServerData::*m) { return {Wire::int32, nullptr, m, nullptr}; }
constexpr Field boolean(bool ServerData::*m) { return {Wire::boolean, nullptr, nullptr, m}; }

// The fields after the version byte, in order. A new version is a new table.
constexpr Field version6[] = {
    text(&ServerData::serverName),      text(&ServerData::levelName),
    zigzag(&ServerData::gameType),      int32(&ServerData::playerCount),
    int32(&ServerData::maxPlayerCount), boolean(&ServerData::editorWorld),
    boolean(&ServerData::hardcore),     boolean(&ServerData::onlineSignIn),
    boolean(&ServerData::selfSignedSignIn), text(&ServerData::nonce),
    zigzag(&ServerData::transportLayer), zigzag(&ServerData::connectionType),
};

std::span<const Field> layoutOf(std::uint8_t version) noexcept {
    switch (version) {
    case 6:
        // The table has static storage, so the returned span stays valid.
        return version6;
    default:
        return {};
    }
}

// Gives small magnitudes of either sign small codes, which make short varints: 0, -1, 1, -2 become
// 0, 1, 2, 3. The left shift is done unsigned to avoid signed overflow, and v >> 31 is all ones
// for a negative value.
std::uint32_t zigzagEncode(std::int32_t v) noexcept {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

std::int32_t zigzagDecode(std::uint32_t v) noexcept {
    // ~(v & 1) + 1 is 0 for an even code and all ones for an odd one. For 3 that gives 1 ^
    // 0xFFFFFFFF, which is -2.
    return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}

}  // namespace

bool isKnownServerDataVersion(std::uint8_t version) noexcept { return !layoutOf(version).empty(); }

Result<Bytes> encodeServerData(const ServerData& data) {
    const auto layout = layoutOf(data.version);
    if (layout.empty()) return Error("unknown server data version " + std::to_string(data.version));
    ByteWriter w;
    w.little<std::uint8_t>(data.version);
    for (const Field& f : layout) {
        switch (f.wire) {
        case Wire::text: {
            const std::string& s = data.*f.text;
            // Must come before the cast, which would silently cut a longer size to its low 32
            // bits.
            if (s.size() > 0xFFFFFFFFu) return Error("server data text too long");
            w.varUint32(static_cast<std::uint32_t>(s.size()));
            w.append(bytesOf(s));
            break;
        }
        case Wire::zigzag32:
            w.varUint32(zigzagEncode(data.*f.number));
            break;
        case Wire::int32:
            w.little<std::int32_t>(data.*f.number);
            break;
        case Wire::boolean:
            w.little<std::uint8_t>(data.*f.flag ? 1 : 0);
            break;
        }
    }
    return std::move(w.bytes());
}

Result<ServerData> decodeServerData(ByteView bytes) {
    ByteReader r(bytes);
    const auto version = r.little<std::uint8_t>();
    if (!version) return Error("server data: empty");
    const auto layout = layoutOf(*version);
    if (layout.empty()) return Error("unknown server data version " + std::to_string(*version));
    ServerData data;
    data.version = *version;
    for (const Field& f : layout) {
        switch (f.wire) {
        case Wire::text: {
            const auto size = r.varUint32();
            if (!size) return Error("server data: truncated or bad text length");
            // The string is built only from bytes that take returned, so a length with too little
            // data behind it ends in an error.
            const auto s = r.take(*size);
            if (!s) return Error("server data: text length beyond the data");
            data.*f.text = std::string(textOf(*s));
            break;
        }
        case Wire::zigzag32: {
            const auto v = r.varUint32();
            if (!v) return Error("server data: truncated or bad varint");
            data.*f.number = zigzagDecode(*v);
            break;
        }
        case Wire::int32: {
            const auto v = r.little<std::int32_t>();
            if (!v) return Error("server data: truncated");
            data.*f.number = *v;
            break;
        }
        case Wire::boolean: {
            const auto v = r.little<std::uint8_t>();
            if (!v) return Error("server data: truncated");
            // Any nonzero byte reads as true, but the encoder writes only 0 or 1, so encoding a
            // decoded value again may not give the same bytes.
            data.*f.flag = *v != 0;
            break;
        }
        }
    }
    return data;
}

}  // namespace velderhop::nethernet
