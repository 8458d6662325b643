#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velderhop::control::codec {

// One field of a request record: its JSON key and where the value goes.
struct JsonField {
    std::string_view key;
    std::variant<std::string*, std::int64_t*> target;
};

// Reads exactly one JSON object (or null) from `body` into the fields.
// Keys match exactly first, then without regard to letter case; unknown keys,
// wrong kinds, fractions, exponents and out-of-range integers are refused; a
// later duplicate wins; null leaves a field as it is.
// Returns nothing on success, else the whole error text for the reply:
// "invalid request: <reason>" or "request must contain one JSON object".
// `bodyTooLarge` reports a body cut at the size limit.
std::optional<std::string> decodeRequest(std::string_view body, std::span<const JsonField> fields,
                                         bool bodyTooLarge = false);

}  // namespace velderhop::control::codec
