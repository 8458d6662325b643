#include "control/codec/json_decode.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "common/log.hpp"
#include "common/text.hpp"

// How a request body is judged, so that every fault gets one clear message:
//  - The whole first value is checked for syntax before anything about its
//    contents is reported, so a syntax fault wins over an unknown key.
//  - Of the faults in the contents (unknown key, wrong kind, number out of
//    range) the first one in the body is reported.
//  - Anything but white space after a good first value makes the body
//    "request must contain one JSON object".
//  - A body cut at the size limit: a syntax fault inside what was read is
//    reported as such; a first value still open where the cut fell is "http:
//    request body too large"; a first value that closed before the cut is
//    judged as usual and, if it is good, the rest (which must exist) makes it
//    "request must contain one JSON object".
// The fields change only when the whole body is accepted.

namespace velderhop::control::codec {

namespace {

namespace json = boost::json;

// Requests are flat records; the bound only keeps hostile nesting cheap.
constexpr std::size_t maxDepth = 64;

std::string tooDeep() { return "exceeded max nesting depth of " + std::to_string(maxDepth); }

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isBlankJson(std::string_view s) {
    for (const char c : s)
        if (!isJsonSpace(c)) return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of "\uXXXX" at `at`, or -1.
long utf16EscapeAt(std::string_view s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hexValue(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The parser refuses an escaped surrogate that is not half of a pair; such an
// escape stands for U+FFFD instead. Same length, so offsets stay valid.
std::optional<std::string> replaceLoneSurrogates(std::string_view body) {
    std::optional<std::string> out;
    bool inString = false;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (!inString) {
            inString = c == '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const long u = utf16EscapeAt(body, i);
        if (u < 0xD800 || u > 0xDFFF) {
            i += u < 0 ? 2 : 6;
            continue;
        }
        if (u <= 0xDBFF) {
            const long low = utf16EscapeAt(body, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        if (!out) out.emplace(body);
        out->replace(i + 2, 4, "fffd");
        i += 6;
    }
    return out;
}

// Invalid UTF-8 becomes U+FFFD, one per byte that is not part of a character.
std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        char32_t c;
        const std::size_t n = decodeUtf8(s, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    return out;
}

// A byte of the body as a message shows it: 'x', '\n', '\xff'.
std::string quoteChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
        case '\'': return "'\\''";
        case '\b': return "'\\b'";
        case '\f': return "'\\f'";
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case '\t': return "'\\t'";
        default: break;
    }
    if (b >= 0x20 && b < 0x7F) return std::string{'\'', c, '\''};
    static constexpr char hex[] = "0123456789abcdef";
    return std::string{'\'', '\\', 'x', hex[b >> 4], hex[b & 0xF], '\''};
}

// Finds the first syntax fault of the first JSON value in `body` and words
// it: what was found and what was expected there. Empty when the first value
// is well formed. Used only to explain a failure that the parser reported.
std::optional<std::string> describeSyntaxFault(std::string_view body) {
    enum class Container { ObjectKey, ObjectValue, Array };
    enum class State {
        Value, ValueOrEnd, Key, KeyOrEnd, AfterValue,
        String, Escape, Hex, Minus, Zero, Digits, Dot, Fraction, Exponent, ExponentSign, ExponentDigits,
        Literal,
    };
    std::vector<Container> stack;
    State state = State::Value;
    int hexLeft = 0;
    std::string_view literal;       // the whole literal being read
    std::size_t literalAt = 0;      // how much of it has been read
    auto invalid = [](char c, std::string_view context) {
        return "invalid character " + quoteChar(c) + " " + std::string(context);
    };

    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // States that end a number hand the byte on to AfterValue.
        switch (state) {
            case State::Zero:
                if (c == '.') { state = State::Dot; continue; }
                if (c == 'e' || c == 'E') { state = State::Exponent; continue; }
                state = State::AfterValue;
                break;
            case State::Digits:
                if (c >= '0' && c <= '9') continue;
                if (c == '.') { state = State::Dot; continue; }
                if (c == 'e' || c == 'E') { state = State::Exponent; continue; }
                state = State::AfterValue;
                break;
            case State::Fraction:
                if (c >= '0' && c <= '9') continue;
                if (c == 'e' || c == 'E') { state = State::Exponent; continue; }
                state = State::AfterValue;
                break;
            case State::ExponentDigits:
                if (c >= '0' && c <= '9') continue;
                state = State::AfterValue;
                break;
            default:
                break;
        }
        if (state == State::AfterValue && stack.empty()) return std::nullopt;  // the first value is complete

        switch (state) {
            case State::ValueOrEnd:
                if (isJsonSpace(c)) continue;
                if (c == ']') {
                    stack.pop_back();
                    state = State::AfterValue;
                    if (stack.empty()) return std::nullopt;
                    continue;
                }
                [[fallthrough]];
            case State::Value:
                if (isJsonSpace(c)) continue;
                switch (c) {
                    case '{':
                    case '[':
                        if (stack.size() >= maxDepth) return tooDeep();
                        stack.push_back(c == '{' ? Container::ObjectKey : Container::Array);
                        state = c == '{' ? State::KeyOrEnd : State::ValueOrEnd;
                        continue;
                    case '"': state = State::String; continue;
                    case '-': state = State::Minus; continue;
                    case '0': state = State::Zero; continue;
                    case 't': literal = "true"; break;
                    case 'f': literal = "false"; break;
                    case 'n': literal = "null"; break;
                    default:
                        if (c >= '1' && c <= '9') {
                            state = State::Digits;
                            continue;
                        }
                        return invalid(c, "looking for beginning of value");
                }
                state = State::Literal;
                literalAt = 1;
                continue;
            case State::KeyOrEnd:
                if (isJsonSpace(c)) continue;
                if (c == '}') {
                    stack.pop_back();
                    state = State::AfterValue;
                    if (stack.empty()) return std::nullopt;
                    continue;
                }
                [[fallthrough]];
            case State::Key:
                if (isJsonSpace(c)) continue;
                if (c != '"') return invalid(c, "looking for beginning of object key string");
                state = State::String;
                continue;
            case State::String:
                if (c == '"') {
                    state = State::AfterValue;
                    if (stack.empty()) return std::nullopt;
                } else if (c == '\\') {
                    state = State::Escape;
                } else if (static_cast<unsigned char>(c) < 0x20) {
                    return invalid(c, "in string literal");
                }
                continue;
            case State::Escape:
                if (c == 'u') {
                    state = State::Hex;
                    hexLeft = 4;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos)
                    return invalid(c, "in string escape code");
                state = State::String;
                continue;
            case State::Hex:
                if (hexValue(c) < 0) return invalid(c, "in \\u hexadecimal character escape");
                if (--hexLeft == 0) state = State::String;
                continue;
            case State::Minus:
                if (c == '0') { state = State::Zero; continue; }
                if (c >= '1' && c <= '9') { state = State::Digits; continue; }
                return invalid(c, "in numeric literal");
            case State::Dot:
                if (c >= '0' && c <= '9') { state = State::Fraction; continue; }
                return invalid(c, "after decimal point in numeric literal");
            case State::Exponent:
                if (c == '+' || c == '-') { state = State::ExponentSign; continue; }
                [[fallthrough]];
            case State::ExponentSign:
                if (c >= '0' && c <= '9') { state = State::ExponentDigits; continue; }
                return invalid(c, "in exponent of numeric literal");
            case State::Literal:
                if (c != literal[literalAt])
                    return invalid(c, "in literal " + std::string(literal) + " (expecting " +
                                          quoteChar(literal[literalAt]) + ")");
                if (++literalAt == literal.size()) {
                    state = State::AfterValue;
                    if (stack.empty()) return std::nullopt;
                }
                continue;
            case State::AfterValue:
                if (isJsonSpace(c)) continue;
                switch (stack.back()) {
                    case Container::ObjectKey:
                        if (c != ':') return invalid(c, "after object key");
                        stack.back() = Container::ObjectValue;
                        state = State::Value;
                        continue;
                    case Container::ObjectValue:
                        if (c == ',') {
                            stack.back() = Container::ObjectKey;
                            state = State::Key;
                            continue;
                        }
                        if (c != '}') return invalid(c, "after object key:value pair");
                        break;
                    case Container::Array:
                        if (c == ',') {
                            state = State::Value;
                            continue;
                        }
                        if (c != ']') return invalid(c, "after array element");
                        break;
                }
                stack.pop_back();
                if (stack.empty()) return std::nullopt;
                continue;
            default:
                continue;  // number states were handled above
        }
    }
    // The input ended: only a top-level number may end there.
    const bool numberEnds = state == State::Zero || state == State::Digits || state == State::Fraction ||
                            state == State::ExponentDigits;
    if (stack.empty() && numberEnds) return std::nullopt;
    return std::string("unexpected EOF");
}

// The number around byte `at` of the body, for a message about it.
std::string_view numberAround(std::string_view body, std::size_t at) {
    constexpr std::string_view numberChars = "0123456789+-.eE";
    if (at > body.size()) at = body.size();
    std::size_t begin = at;
    while (begin > 0 && numberChars.find(body[begin - 1]) != std::string_view::npos) --begin;
    std::size_t end = at;
    while (end < body.size() && numberChars.find(body[end]) != std::string_view::npos) ++end;
    return body.substr(begin, end - begin);
}

// Lower-case form of one character for key matching. Field keys are ASCII;
// the two non-ASCII letters whose simple case folding lands on ASCII
// (U+017F long s, U+212A Kelvin sign) match their ASCII letters.
char32_t foldForKey(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (c == 0x017F) return 's';
    if (c == 0x212A) return 'k';
    return c;
}

bool equalFold(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        char32_t ca, cb;
        std::size_t na = decodeUtf8(a, ca);
        std::size_t nb = decodeUtf8(b, cb);
        if (na == 0) ca = 0xFFFD, na = 1;
        if (nb == 0) cb = 0xFFFD, nb = 1;
        if (foldForKey(ca) != foldForKey(cb)) return false;
        a.remove_prefix(na);
        b.remove_prefix(nb);
    }
    return a.empty() && b.empty();
}

class RequestHandler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    using Staged = std::optional<std::variant<std::string, std::int64_t>>;

    explicit RequestHandler(std::span<const JsonField> fields) : fields_(fields), staged_(fields.size()) {}

    const std::optional<std::string>& fault() const { return fault_; }

    // Stores the accepted values into their fields.
    void commit() const {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!staged_[i]) continue;
            if (auto* s = std::get_if<std::string*>(&fields_[i].target))
                **s = std::get<std::string>(*staged_[i]);
            else
                *std::get<std::int64_t*>(fields_[i].target) = std::get<std::int64_t>(*staged_[i]);
        }
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        if (depth_ == 1) wrongKind("object");
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        wrongKind("array");
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) {
            text_.append(s.data(), s.size());
            selectField(toValidUtf8(text_));
            text_.clear();
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1 && wantsString()) {
            text_.append(s.data(), s.size());
            staged_[field_] = toValidUtf8(text_);
        } else {
            wrongKind("string");
        }
        text_.clear();
        return true;
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        if (depth_ <= 1) text_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t v, json::string_view, json::error_code&) { return number(v); }
    bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) {
        text_.append(s.data(), s.size());
        return number(std::nullopt);
    }
    bool on_double(double, json::string_view s, json::error_code&) {
        text_.append(s.data(), s.size());
        // Integers such as "-0" may arrive here too; the text decides.
        std::int64_t v = 0;
        const char* end = text_.data() + text_.size();
        const auto result = std::from_chars(text_.data(), end, v);
        if (result.ec == std::errc{} && result.ptr == end) return number(v);
        return number(std::nullopt);
    }

    bool on_bool(bool, json::error_code&) {
        wrongKind("boolean");
        return true;
    }
    bool on_null(json::error_code&) {
        // Null leaves a field as it was; a null body is an empty request.
        return true;
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    bool wantsString() const {
        return field_ != none && std::holds_alternative<std::string*>(fields_[field_].target);
    }
    bool wantsInteger() const {
        return field_ != none && std::holds_alternative<std::int64_t*>(fields_[field_].target);
    }

    // Exact key first, then the first field equal to it without regard to case.
    void selectField(const std::string& key) {
        field_ = none;
        for (std::size_t i = 0; i < fields_.size() && field_ == none; ++i)
            if (fields_[i].key == key) field_ = i;
        for (std::size_t i = 0; i < fields_.size() && field_ == none; ++i)
            if (equalFold(fields_[i].key, key)) field_ = i;
        if (field_ == none) note("json: unknown field " + quote(key));
    }

    // A number; `integer` is its value when it is a signed 64-bit integer.
    bool number(std::optional<std::int64_t> integer) {
        if (depth_ == 1 && wantsInteger()) {
            if (integer)
                staged_[field_] = *integer;
            else
                note("json: cannot put number " + text_ + " into field " + quote(fields_[field_].key) +
                     " of type integer");
        } else {
            wrongKind("number");
        }
        text_.clear();
        return true;
    }

    // A value of `kind` where it does not fit: at the top, where only an
    // object will do, or for the current field. Values of unknown keys and
    // values nested deeper are not looked at.
    void wrongKind(const char* kind) {
        if (depth_ == 0) {
            note(std::string("json: cannot put ") + kind + " into request of type object");
        } else if (depth_ == 1 && field_ != none) {
            note(std::string("json: cannot put ") + kind + " into field " + quote(fields_[field_].key) +
                 " of type " + (wantsString() ? "string" : "integer"));
        }
    }

    // Only the first fault in the body counts; later ones are not looked at.
    void note(std::string message) {
        if (!fault_) fault_ = std::move(message);
    }

    std::span<const JsonField> fields_;
    std::vector<Staged> staged_;
    std::optional<std::string> fault_;
    std::size_t depth_ = 0;  // containers open around the current event
    std::size_t field_ = none;  // field of the current key of the top object
    std::string text_;  // the key, string or number being read
};

std::string syntaxMessage(std::string_view body, std::size_t at, const json::error_code& ec) {
    if (auto message = describeSyntaxFault(body)) return *message;
    // The parser refuses a few things that are well formed as far as the
    // scan above can tell.
    if (ec == json::error::exponent_overflow)
        return "json: number " + std::string(numberAround(body, at)) + " is out of range";
    if (ec == json::error::too_deep) return tooDeep();
    return "malformed JSON at byte " + std::to_string(at) + " (" + ec.message() + ")";
}

}  // namespace

std::optional<std::string> decodeRequest(std::string_view body, std::span<const JsonField> fields,
                                         bool bodyTooLarge) {
    const std::string invalidPrefix = "invalid request: ";
    if (!bodyTooLarge && isBlankJson(body)) return invalidPrefix + "EOF";

    const std::optional<std::string> rewritten = replaceLoneSurrogates(body);
    const std::string_view input = rewritten ? std::string_view(*rewritten) : body;

    json::parse_options options;
    options.max_depth = maxDepth;
    options.allow_invalid_utf8 = true;  // replaced by U+FFFD when stored
    json::basic_parser<RequestHandler> parser(options, fields);
    json::error_code ec;
    // When the body was cut, more would have followed: a value still open
    // at the cut is not complete.
    const std::size_t used = parser.write_some(bodyTooLarge, input.data(), input.size(), ec);
    if (ec) return invalidPrefix + syntaxMessage(body, used, ec);
    if (!parser.done()) return invalidPrefix + "http: request body too large";
    if (const auto& fault = parser.handler().fault()) return invalidPrefix + *fault;
    if (bodyTooLarge || !isBlankJson(input.substr(used))) return "request must contain one JSON object";
    parser.handler().commit();
    return std::nullopt;
}

}  // namespace velderhop::control::codec
