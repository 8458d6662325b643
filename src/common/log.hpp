#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velderhop {

// "YYYY/MM/DD HH:MM:SS.uuuuuu " in local time.
std::string logPrefix(std::chrono::system_clock::time_point when);

// Writes one line to standard error: prefix, message, and a line feed unless
// the message ends with one. One write per line so lines never interleave.
void logLine(std::string_view message);

// The text between double quotes with backslash escapes, for names in log lines.
std::string quote(std::string_view text);

}  // namespace velderhop
