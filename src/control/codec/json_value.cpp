/*
 * Turns a JsonValue tree into compact JSON text by appending to one string that is passed down by
 * reference. writeJson starts the walk, appendValue picks the form for the held type and calls
 * itself for array elements, and objects go through appendMember, which calls back into
 * appendValue. Keys and string values share appendJsonString, so both are escaped alike. The
 * recursion goes as deep as the value is nested.
 */
#include "control/codec/json_value.hpp"

#include <string_view>
#include <type_traits>

#include "common/text.hpp"

namespace velderhop::control::codec {

namespace {

void appendValue(std::string& out, const JsonValue& value);

// `first` belongs to the caller's loop over one object: it starts true and is cleared here, so a
// comma precedes each member but the first.
void appendMember(std::string& out, bool& first, const std::string& key, const JsonValue& value) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    appendValue(out, value);
}

void appendValue(std::string& out, const JsonValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                appendJsonString(out, v);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const JsonArray>>) {
                // A null array pointer still yields an empty array.
                out += '[';
                if (v)
                    for (std::size_t i = 0; i < v->size(); ++i) {
                        if (i > 0) out += ',';
                        appendValue(out, (*v)[i]);
                    }
                out += ']';
            } else {
                // A map or a record; a null pointer is written as an empty object.
                out += '{';
                bool first = true;
                if (v)
                    for (const auto& [key, member] : *v) appendMember(out, first, key, member);
                out += '}';
            }
        },
        value.value);
}

void appendEscape(std::string& out, char32_t c) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        char32_t c;
        const std::size_t n = decodeUtf8(text, c);
        if (n == 0) {
            // One replacement per byte that is not part of valid UTF-8.
            out += "\\ufffd";
            // Dropping one byte keeps the loop moving and lets decoding resume at the next.
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Safe to embed in HTML and in JavaScript source.
            case '<':
            case '>':
            case '&':
            case 0x2028:
            case 0x2029: appendEscape(out, c); break;
            default:
                // Other control characters are escaped, as JSON forbids them raw; everything else,
                // non-ASCII included, is copied as its original `n` bytes.
                if (c < 0x20)
                    appendEscape(out, c);
                else
                    out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    out += '"';
}

std::string writeJson(const JsonValue& value) {
    std::string out;
    appendValue(out, value);
    out += '\n';
    return out;
}

}  // namespace velderhop::control::codec
