/*
 * Stamps log lines with the local time, hands each to standard error in one write, and quotes text
 * so that it stays on one line and shows as what it is. Quoting goes through the text one UTF-8
 * character at a time and escapes what is not printable. logLine adds its message as it stands, so
 * quoting a name inside it is up to the caller.
 */
#include "common/log.hpp"

#include <cstdio>
#include <ctime>

#include "common/console_output.hpp"
#include "common/text.hpp"

namespace velderhop {

std::string logPrefix(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto sinceEpoch = when.time_since_epoch();
    // The cast truncates toward zero, so a time 0.25 s before 1970 gives 0 s and -250000 us; the
    // borrow below makes that -1 s and 750000 us.
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto micros = duration_cast<microseconds>(sinceEpoch - secs).count();
    if (micros < 0) {  // before 1970: borrow a second
        micros += 1'000'000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    // Seven ints of at most 11 characters and 7 separators make 84, so the line fits.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(micros));
    return buf;
}

void logLine(std::string_view message) {
    std::string line = logPrefix(std::chrono::system_clock::now());
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    writeStderr(line);
}

namespace {

// Characters a terminal would not show as themselves.
bool isPrintable(char32_t c) noexcept {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    // Only the plain space passes; others, such as U+00A0, look the same and are escaped to tell
    // them apart.
    if (c != 0x20 && isUnicodeSpace(c)) return false;
    // Invisible characters, direction controls that reorder the text around them, and private-use
    // characters whose look depends on the font.
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
        (c >= 0xE000 && c <= 0xF8FF))
        return false;
    return true;
}

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, value);
    out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t c;
        const std::size_t n = decodeUtf8(text, c);
        if (n == 0) {
            // The cast keeps a byte such as 0xFF from turning negative and printing as a long
            // number. Only one byte is consumed, so a valid character right after it still
            // decodes.
            appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrintable(c))
                    out.append(text.substr(0, n));
                else if (c < 0x80)
                    appendHex(out, "\\x", c, 2);
                else if (c < 0x10000)
                    appendHex(out, "\\u", c, 4);
                else
                    appendHex(out, "\\U", c, 8);
        }
        text.remove_prefix(n);
    }
    out += '"';
    return out;
}

}  // namespace velderhop
