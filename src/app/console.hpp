#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velderhop::app {

// "http://127.0.0.1:PORT/" for the listener's address.
std::string pageAddress(std::string_view ip, std::uint16_t port);

// The five lines printed at start.
std::string bannerText(std::string_view address);

// Writes to standard output at once; a failed write is ignored.
void printOut(std::string_view text);

// Writes to standard error at once; a failed write is ignored.
void printError(std::string_view text);

// Keeps a closed standard output from ending the process: its writes just fail.
void ignoreBrokenPipe();

}  // namespace velderhop::app
