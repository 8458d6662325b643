/*
 * Turns the program's arguments into a CommandLine or a refusal, and holds the texts printed for
 * help, version and refusals. parseCommandLine walks the arguments once, looks each option up in a
 * fixed table and hands the --link value to parseLinkTarget, which splits and checks host and
 * port. Name and subtitle are kept aside until the loop ends, because they may come before the
 * link they belong to. The first problem found ends the parse with an Error; nothing here prints
 * or exits.
 */
#include "app/command_line.hpp"

#include <vector>

#include "common/text.hpp"
#include "common/version.hpp"
#include "control/codec/target.hpp"

namespace velderhop::app {

namespace {

// Bedrock servers listen on 19132 unless told otherwise.
constexpr std::int64_t defaultServerPort = 19132;

// Digits only; anything else (a sign, a blank, letters, nothing) is no port,
// as the page's form sends no port for it. Large values stay out of range.
std::int64_t portNumber(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::int64_t port = 0;
    for (const char c : text) {
        port = port * 10 + (c - '0');
        // Stopping here keeps a long digit string from overflowing: "99999999" leaves at its fifth
        // digit, with 99999, and comes back as 65536. Leading zeros do no harm: "00080" is 80.
        if (port > 65535) return 65536;
    }
    return port;
}

struct Flag {
    std::string_view name;
    bool takesValue;
};

// The last branch in parseCommandLine takes whatever it hasn't compared by name for --link, so a
// new entry here needs its own branch there.
constexpr Flag flags[] = {{"--link", true}, {"--name", true},       {"--subtitle", true},
                          {"--no-browser", false}, {"--help", false}, {"--version", false}};

const Flag* findFlag(std::string_view name) {
    for (const auto& flag : flags)
        if (flag.name == name) return &flag;
    return nullptr;
}

}  // namespace

Result<StartupLink> parseLinkTarget(std::string_view value) {
    const std::string_view text = trimSpace(value);
    // Address faults first, on the whole text, so "http://host" reads as a URL
    // and not as host "http" with a bad port.
    if (auto refused = control::codec::validateTarget(text, defaultServerPort)) return Error(*refused);

    std::string_view host = text;
    std::string_view portText;
    bool hasPort = false;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return Error("missing ']' after an IPv6 address");
        // For "[::1]:19133" close is 4, so the host is the 3 characters "::1" and rest is
        // ":19133".
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return Error("unexpected text after ']'");
            portText = rest.substr(1);
            // Set even when nothing follows the colon: "[::1]:" then gets port 0 from portNumber,
            // not the default.
            hasPort = true;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        // Reached with exactly one colon. An unbracketed "::1" has more, so it skips this and
        // stays whole as the host, with the default port.
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        hasPort = true;
    }

    StartupLink link;
    link.host = std::string(trimSpace(host));
    link.port = hasPort ? portNumber(portText) : defaultServerPort;
    // The first check ran on the unsplit text with the default port; this one sees the host and
    // port that will be used.
    if (auto refused = control::codec::validateTarget(link.host, link.port)) return Error(*refused);
    return link;
}

Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) {
    CommandLine line;
    std::optional<std::string> name;
    std::optional<std::string> subtitle;
    std::vector<std::string_view> seen;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> value;
        // Only the first '=' splits, so "--name=a=b" gives "a=b", and "--name=" gives an empty
        // value, which still counts as given.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const Flag* flag = findFlag(arg);
        if (!flag) {
            if (args[i].starts_with("-")) return Error("unknown option '" + std::string(arg) + "'");
            return Error("unexpected argument '" + std::string(args[i]) + "'");
        }
        if (!flag->takesValue && value) return Error(std::string(arg) + " takes no value");
        if (flag->takesValue && !value) {
            // The next argument, unless it is the next option: "--link --no-browser"
            // lacks its address. "--name=--x" passes a value that looks like one.
            if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
                return Error(std::string(arg) + " needs a value");
            // Moving i past the value keeps the loop from reading it as an option. A value with a
            // single dash, such as "-x", is accepted.
            value = args[++i];
        }
        for (const auto earlier : seen)
            if (earlier == flag->name) return Error(std::string(arg) + " given more than once");
        seen.push_back(flag->name);

        // Returns without reading the rest, so "--help --bad" prints the help while "--bad --help"
        // is refused. A link parsed before it is dropped.
        if (arg == "--help") return CommandLine{CommandLine::Action::Help, {}, true};
        if (arg == "--version") return CommandLine{CommandLine::Action::Version, {}, true};
        if (arg == "--no-browser") {
            line.openBrowser = false;
        } else if (arg == "--name") {
            name = std::string(*value);
        } else if (arg == "--subtitle") {
            subtitle = std::string(*value);
        } else {  // --link
            auto link = parseLinkTarget(*value);
            if (!link) return Error::wrap("--link", link.error());
            line.link = std::move(link).value();
        }
    }

    // Checked after the loop so that the order of the options doesn't matter. The optionals tell
    // absent from empty: --name "" without --link is refused too.
    if (!line.link) {
        if (name) return Error("--name needs --link");
        if (subtitle) return Error("--subtitle needs --link");
        return line;
    }
    line.link->motd = name.value_or("");
    line.link->subMotd = subtitle.value_or("");
    return line;
}

std::string usageText() {
    // The 19132 and the 30 s are written out by hand, so they have to follow defaultServerPort and
    // main's startupLinkRetryPeriod.
    return "Usage: velderhop [--link HOST[:PORT] [--name TEXT] [--subtitle TEXT]] [--no-browser]\n"
           "\n"
           "Relays a Minecraft Bedrock server onto the LAN games list of the consoles on\n"
           "this network. Without options it serves its control page on 127.0.0.1 and\n"
           "opens it in the browser; links are started and stopped there.\n"
           "\n"
           "Options:\n"
           "  --link HOST[:PORT]  start a link to this server at start-up, as the page's\n"
           "                      START would; the port defaults to 19132. Write an IPv6\n"
           "                      address as [ADDRESS]:PORT (links need IPv4, though).\n"
           "                      While the server does not answer, try again every 30 s\n"
           "                      until it does or a link is started or stopped on the page.\n"
           "  --name TEXT         the LAN name for --link (default: the server's own)\n"
           "  --subtitle TEXT     the LAN subtitle for --link\n"
           "  --no-browser        do not open the control page (its address is printed)\n"
           "  --help              print this help and exit\n"
           "  --version           print the version and exit\n"
           "\n"
           "The control page stays on 127.0.0.1. Ctrl+C or SIGTERM stops the program.\n";
}

std::string versionText() { return std::string("Velderhop ") + velderhop::version + "\n"; }

std::string refusalLine(const Error& error) {
    return "velderhop: " + error.message() + " (see velderhop --help)\n";
}

}  // namespace velderhop::app
