/*
 * Builds the 301 reply that sends a client to another location. The location is percent-encoded
 * first, and that one result feeds both the Location header and the HTML link, where markup
 * characters are escaped on top.
 */
#include "control/transport/redirect.hpp"

#include <cstdio>
#include <string>

#include <boost/beast/http/field.hpp>

namespace velderhop::control::transport {

namespace {

// A header value carries ASCII only: other bytes go out percent-encoded.
std::string hexEscapeNonAscii(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, 0xC3 would compare as a negative number and pass for ASCII without
        // this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        // Holds "%", two hex digits and the terminating zero: 0xC3 becomes "%C3".
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
        out += escaped;
    }
    return out;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

Response movedPermanently(const Request& req, std::string_view location) {
    const std::string target = hexEscapeNonAscii(location);
    const std::string_view method = req.method_string();

    Response res{http::status::moved_permanently, 11};
    res.set(http::field::location, target);
    if (method == "GET" || method == "HEAD") {
        res.set(http::field::content_type, "text/html; charset=utf-8");
        // HEAD gets the same headers as GET; the server leaves out the body.
        res.body() = "<a href=\"" + htmlEscape(target) + "\">Moved Permanently</a>.\n\n";
    }
    // Works out the payload headers from the body, so it must follow the body's assignment.
    res.prepare_payload();
    return res;
}

}  // namespace velderhop::control::transport
