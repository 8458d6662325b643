#include "common/text.hpp"
#include "discovery/offline_message.hpp"

namespace velderhop::discovery {

namespace {
constexpr std::size_t maxOverrideBytes = 80;
}  // namespace

std::string sanitizeMOTD(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == ';') c = ',';  // ";" would split the description
        else if (c == '\r' || c == '\n') c = ' ';
    }
    out = std::string(trimSpace(out));
    // Cut by bytes, not characters, and do not trim again: the field's limit is in bytes.
    if (out.size() > maxOverrideBytes) out.resize(maxOverrideBytes);
    return out;
}

}  // namespace velderhop::discovery
