#pragma once
// Text for standard output and standard error. The program's text is UTF-8;
// a Windows console shows bytes in its own code page (often 437 or 1252), so
// there the text goes to the console as UTF-16 instead, and reads the same
// whatever that code page is. Pipes and files always get the UTF-8 bytes.

#include <string_view>

namespace velderhop {

// Writes `text` to standard output or standard error at once, unbuffered.
// A failed write is ignored.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

#ifdef _WIN32
// Writes UTF-8 `text` to `handle` as UTF-16 if `handle` is a console, with
// "\r\n" for each "\n" as the C runtime's text mode would. False, and nothing
// written, when it is not a console.
bool writeConsole(void* handle, std::string_view text);
#endif

}  // namespace velderhop
