#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velderhop::control::codec {

struct JsonValue;

// A map: written with its keys in ascending byte order.
using JsonMap = std::map<std::string, JsonValue>;
// A record: written with its fields in declared order.
using JsonRecord = std::vector<std::pair<std::string, JsonValue>>;
// An array: written in its order.
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string,
                                 std::shared_ptr<const JsonMap>, std::shared_ptr<const JsonRecord>,
                                 std::shared_ptr<const JsonArray>>;
    Storage value;

    JsonValue() : value(nullptr) {}
    JsonValue(std::nullptr_t) : value(nullptr) {}
    JsonValue(bool b) : value(b) {}
    JsonValue(int i) : value(std::int64_t{i}) {}
    JsonValue(std::int64_t i) : value(i) {}
    JsonValue(std::uint64_t u) : value(u) {}
    JsonValue(const char* s) : value(std::string(s)) {}
    JsonValue(std::string s) : value(std::move(s)) {}
    JsonValue(JsonMap m) : value(std::make_shared<const JsonMap>(std::move(m))) {}
    JsonValue(JsonRecord r) : value(std::make_shared<const JsonRecord>(std::move(r))) {}
    JsonValue(JsonArray a) : value(std::make_shared<const JsonArray>(std::move(a))) {}
};

// Compact JSON followed by one line feed. Strings escape "<", ">", "&",
// U+2028, U+2029, quotes, backslashes and control characters; bytes that are
// not valid UTF-8 become \ufffd.
std::string writeJson(const JsonValue& value);

// Appends one JSON string literal (with its quotes) to `out`.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace velderhop::control::codec
