/*
 * Turns signals into text and back, with one table of names serving both directions. Parsing cuts
 * the text at its first two spaces, looks up the type, then reads the id, and fails at the first
 * part that does not fit. Formatting does no checks of its own.
 */
#include "nethernet/signal.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace velderhop::nethernet {

namespace {

constexpr std::array<std::pair<SignalType, std::string_view>, 4> names = {{
    {SignalType::connectRequest, "CONNECTREQUEST"},
    {SignalType::connectResponse, "CONNECTRESPONSE"},
    {SignalType::candidateAdd, "CANDIDATEADD"},
    {SignalType::connectError, "CONNECTERROR"},
}};

// Enough of an unknown name for a log line.
std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 32;
    std::string out = "\"";
    // Replacing bytes outside printable ASCII keeps line breaks and control codes out of the
    // message.
    for (const char c : s.substr(0, shown)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out + (s.size() > shown ? "...\"" : "\"");
}

}  // namespace

std::string_view signalTypeName(SignalType type) noexcept {
    for (const auto& [t, name] : names)
        if (t == type) return name;
    return {};
}

Result<Signal> parseSignal(std::string_view text) {
    const auto first = text.find(' ');
    if (first == std::string_view::npos) return Error("signal without a connection id");
    const auto typeName = text.substr(0, first);
    text.remove_prefix(first + 1);
    const auto second = text.find(' ');
    const auto id = text.substr(0, second);
    // Later spaces belong to the data: "CANDIDATEADD 7 candidate:1 1 udp" gives id 7 and data
    // "candidate:1 1 udp".
    const auto data = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);

    Signal signal;
    bool known = false;
    for (const auto& [t, name] : names)
        if (name == typeName) {
            signal.type = t;
            known = true;
        }
    if (!known) return Error("unknown signal type " + quoted(typeName));

    // from_chars takes no sign and no blank: only digits, all of them.
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), signal.connectionId);
    // An id above the uint64 range is reported through `ec`.
    if (id.empty() || ec != std::errc() || end != id.data() + id.size())
        return Error("signal with a bad connection id " + quoted(id));
    signal.data = std::string(data);
    return signal;
}

std::string formatSignal(const Signal& signal) {
    std::string out(signalTypeName(signal.type));
    out += ' ';
    out += std::to_string(signal.connectionId);
    // Written even when the data is empty; parseSignal reads that trailing space back as empty
    // data.
    out += ' ';
    out += signal.data;
    return out;
}

}  // namespace velderhop::nethernet
