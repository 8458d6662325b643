/*
 * Turns a server's reply into one short line for logs and errors: bodySnippet cleans and cuts the
 * body, and describeReply puts the status in front.
 */
#include "signaling/reply_text.hpp"

#include "common/text.hpp"

namespace velderhop::signaling {

std::string bodySnippet(std::string_view body, std::size_t maxBytes) {
    std::string out;
    bool cut = false;
    bool pendingSpace = false;
    while (!body.empty()) {
        char32_t c = 0;
        std::size_t length = decodeUtf8(body, c);
        std::string_view piece = body.substr(0, length);
        if (length == 0) {
            length = 1;
            piece = "?";
        } else if (isUnicodeSpace(c)) {
            // The space is only noted here and written before the next piece, so leading and
            // trailing white space vanish.
            pendingSpace = !out.empty();
            body.remove_prefix(length);
            continue;
        } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
            piece = "?";
        }
        const std::size_t needed = piece.size() + (pendingSpace ? 1 : 0);
        // The dots come on top of maxBytes: "ab  cd" with a limit of 4 gives "ab c...".
        if (out.size() + needed > maxBytes) {
            cut = true;
            break;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += piece;
        body.remove_prefix(length);
    }
    if (cut) out += "...";
    return out;
}

std::string describeReply(const HttpReply& reply, std::size_t maxBodyBytes) {
    std::string text = "status " + std::to_string(reply.status);
    const std::string snippet = bodySnippet(reply.body, maxBodyBytes);
    if (!snippet.empty()) text += ": " + snippet;
    return text;
}

}  // namespace velderhop::signaling
