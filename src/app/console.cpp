/*
 * Builds the start-up banner and the page address, and passes output on to the stdout and stderr
 * writers.
 */
#include "app/console.hpp"

#include <csignal>

#include "common/console_output.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "discovery/offline_message.hpp"

namespace velderhop::app {

std::string pageAddress(std::string_view ip, std::uint16_t port) { return "http://" + joinHostPort(ip, port) + "/"; }

std::string bannerText(std::string_view address) {
    std::string text = "Velderhop ";
    text += velderhop::version;
    text += "\nFree. No ads. No accounts. No telemetry. Bedrock relay only.\n";
    text += "Control page: ";
    text += address;
    text += "\nConsole discovery uses UDP ";
    text += std::to_string(discovery::lanPort);
    text += " on your local network.\n";
    text += "Keep this window open while a console is connected. Press Ctrl+C to exit.\n";
    return text;
}

void printOut(std::string_view text) { writeStdout(text); }

void printError(std::string_view text) { writeStderr(text); }

void ignoreBrokenPipe() {
#ifndef _WIN32
    // Writing to a closed pipe raises SIGPIPE, whose default action ends the process; with it
    // ignored, the write returns an error instead. The setting holds for the whole process, not
    // just for standard output.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace velderhop::app
