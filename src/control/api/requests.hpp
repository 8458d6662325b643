#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "control/transport/envelope.hpp"
#include "control/codec/json_decode.hpp"
#include "control/codec/target.hpp"

namespace velderhop::control::api {

// The body of a probe request. Fields start empty and zero: null and absent
// keys leave them so.
struct probeRequest {
    std::string Host;
    std::int64_t Port = 0;

    std::array<codec::JsonField, 2> fields() { return {{{"host", &Host}, {"port", &Port}}}; }
};

// The body of a start request. MOTD and SubMOTD stay as typed: Start cleans them.
struct startRequest {
    std::string Host;
    std::int64_t Port = 0;
    std::string MOTD;
    std::string SubMOTD;

    std::array<codec::JsonField, 4> fields() {
        return {{{"host", &Host}, {"port", &Port}, {"motd", &MOTD}, {"subMotd", &SubMOTD}}};
    }
};

// Decodes the body into `record`, trims its Host and checks the address.
// Nothing on success, else the 400 reply to send.
template <class Record>
std::optional<transport::Response> decodeTarget(const transport::Request& req, bool bodyTooLarge, Record& record) {
    const auto fields = record.fields();
    if (auto refused = codec::decodeRequest(req.body(), fields, bodyTooLarge))
        return transport::errorReply(boost::beast::http::status::bad_request, *refused);
    record.Host = std::string(trimSpace(record.Host));
    if (auto refused = codec::validateTarget(record.Host, record.Port)) return transport::errorReply(boost::beast::http::status::bad_request, *refused);
    return std::nullopt;
}

}  // namespace velderhop::control::api
