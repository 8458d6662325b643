// Standard output and error on Windows: a console gets UTF-16 through
// WriteConsoleW; a pipe or a file gets the UTF-8 bytes through the C runtime.
// The console's code page is never changed, so there is nothing to restore
// however the program ends.
#include "common/console_output.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include <io.h>

#include <winsock2.h>
#include <windows.h>

#include "common/utf16.hpp"

namespace velderhop {

namespace {

// Malformed UTF-8 becomes U+FFFD, as the log's quoting never lets through anyway.
std::wstring consoleText(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
        lines += text[i];
    }
    return widen(lines);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void writeStream(std::FILE* stream, std::string_view text) {
    std::fflush(stream);  // whatever the C runtime holds goes first
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (writeConsole(handle, text)) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool writeConsole(void* handle, std::string_view text) {
    if (!isConsole(handle)) return false;
    const std::wstring wide = consoleText(text);
    // In pieces: old consoles refuse very long writes. A piece never ends
    // inside a surrogate pair.
    constexpr std::size_t piece = 8192;
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t count = std::min(piece, wide.size() - done);
        if (done + count < wide.size() && IS_HIGH_SURROGATE(wide[done + count - 1])) --count;
        DWORD written = 0;
        if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(count), &written, nullptr) || written == 0)
            break;  // a console that takes nothing more: the rest is dropped, as any failed write
        done += written;
    }
    return true;
}

void writeStdout(std::string_view text) { writeStream(stdout, text); }
void writeStderr(std::string_view text) { writeStream(stderr, text); }

}  // namespace velderhop
