#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace velderhop::app {

// The link to start at start-up, as a start request would carry it: the host
// trimmed and checked, motd and subMotd exactly as typed.
struct StartupLink {
    std::string host;
    std::int64_t port = 19132;
    std::string motd;
    std::string subMotd;

    bool operator==(const StartupLink&) const = default;
};

struct CommandLine {
    enum class Action { Run, Help, Version };

    Action action = Action::Run;
    std::optional<StartupLink> link;
    bool openBrowser = true;

    bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program's name. No arguments: run as always.
// A refusal's message names the problem; the caller adds the pointer to --help.
Result<CommandLine> parseCommandLine(std::span<const std::string_view> args);

// "--link HOST[:PORT]" into host and port, with the start route's trimming and
// messages. "[h]" and "[h]:PORT" take the brackets off; a host with more than
// one colon and no brackets is all host (the probe then says it is no IPv4).
Result<StartupLink> parseLinkTarget(std::string_view value);

// What --help prints and what --version prints, each ending in a line feed.
std::string usageText();
std::string versionText();

// The one line a refusal prints on standard error.
std::string refusalLine(const Error& error);

}  // namespace velderhop::app
