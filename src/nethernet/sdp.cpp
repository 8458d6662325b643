/*
 * Edits and reads session descriptions as lists of lines that are views into the caller's text, so
 * lines left alone come back byte for byte when joined. Both rewriting functions take the same
 * path: parse checks size, line endings and shape, the list is changed, and joinLines writes it
 * out. The two readers check only the size before scanning the lines, so they accept text that
 * parse would refuse. Since a line owns no characters, the input and the text of added lines must
 * outlive the list.
 */
#include "nethernet/sdp.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace velderhop::nethernet {

namespace {

constexpr std::string_view candidatePrefix = "a=candidate:";
constexpr std::string_view endOfCandidates = "a=end-of-candidates";
constexpr std::string_view ufragPrefix = "a=ice-ufrag:";

// One line: its text and its ending ("\r\n", "\n", or nothing for the last).
struct Line {
    std::string_view text;
    std::string_view end;
};

// Each ending stays with its line, so joining the result restores the input exactly. "a\r\nb"
// gives "a" with "\r\n" and "b" with no ending. A final newline makes no extra empty line, and
// empty input gives no lines.
std::vector<Line> splitLines(std::string_view sdp) {
    std::vector<Line> lines;
    while (!sdp.empty()) {
        const auto nl = sdp.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({sdp, {}});
            break;
        }
        // The test for nl > 0 keeps an empty line at the start from reading before the text. For
        // "v=0\r\n" nl is 4, so the text is 3 bytes and the ending the 2 after it.
        const std::size_t textSize = nl > 0 && sdp[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back({sdp.substr(0, textSize), sdp.substr(textSize, nl + 1 - textSize)});
        sdp.remove_prefix(nl + 1);
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) {
        out += l.text;
        out += l.end;
    }
    return out;
}

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isCandidate(const Line& l) { return startsWith(l.text, candidatePrefix); }
bool isMedia(const Line& l) { return startsWith(l.text, "m="); }

// On success the lines are views into `sdp` and hold at least one "m=" line, which candidateSlot
// relies on. `what` only names the description in errors.
Result<std::vector<Line>> parse(std::string_view sdp, const char* what) {
    if (sdp.size() > maxSdpSize) return Error(std::string(what) + " too large");
    // A CR only ends lines: alone, the next line's ending could swallow it.
    for (std::size_t cr = sdp.find('\r'); cr != std::string_view::npos; cr = sdp.find('\r', cr + 1))
        if (cr + 1 == sdp.size() || sdp[cr + 1] != '\n')
            return Error(std::string(what) + " has a carriage return inside a line");
    auto lines = splitLines(sdp);
    // The empty check has to come first, since front() of an empty vector is undefined.
    if (lines.empty() || !startsWith(lines.front().text, "v=") || std::none_of(lines.begin(), lines.end(), isMedia))
        return Error(std::string(what) + " is not a session description");
    return lines;
}

// The ending new lines get: the description's own, CRLF when it has none.
std::string_view usualEnding(const std::vector<Line>& lines) {
    for (const Line& l : lines)
        if (!l.end.empty()) return l.end;
    return "\r\n";
}

// Where lines go that end the first media section's candidates.
std::size_t candidateSlot(const std::vector<Line>& lines) {
    // There must be an "m=" line: without one, first + 1 would step past the end of the list.
    const auto first = std::find_if(lines.begin(), lines.end(), isMedia);
    const auto end = std::find_if(first + 1, lines.end(), isMedia);
    // Searches the section backwards. The base() of a reverse iterator is one past the line it
    // found, which is already the insertion point: with the media line at 4 and candidates at 6
    // and 7 it gives 8. When nothing is found, base() is `first`.
    const auto lastCandidate = std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first),
                                            isCandidate);
    if (lastCandidate.base() != first) return static_cast<std::size_t>(lastCandidate.base() - lines.begin());
    // Without an end marker `eoc` equals `end`, so the slot is just before the next media section
    // or at the end of the description.
    const auto eoc = std::find_if(first, end, [](const Line& l) { return l.text == endOfCandidates; });
    return static_cast<std::size_t>(eoc - lines.begin());
}

// Inserts `texts` before `at`. After a last line without an ending, the new
// lines go on new lines and the last of them has no ending instead.
void insertLines(std::vector<Line>& lines, std::size_t at, const std::vector<std::string_view>& texts,
                 std::string_view ending) {
    // Also protects added.back() below, which needs at least one element.
    if (texts.empty()) return;
    std::vector<Line> added;
    for (const auto t : texts) added.push_back({t, ending});
    // Adding "a=1" and "a=2" after a final "m=x" gives "m=x\r\na=1\r\na=2" with a CRLF ending: the
    // old last line gains an ending, else "a=1" would be glued to it.
    if (at == lines.size() && lines.back().end.empty()) {
        lines.back().end = ending;
        added.back().end = {};
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
}

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto sp = s.find(' ');
        // A space at the very front yields no token, so runs of spaces count as one separator: "a
        // b" gives two tokens.
        if (sp != 0) out.push_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

template <class T>
std::optional<T> decimal(std::string_view s) {
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it can't use, so the comparison with the end refuses
    // "80x". A value too large for T is reported in `ec`, as with "70000" for a 16-bit port.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool isIPv4(std::string_view s) {
    int parts = 0;
    for (;;) {
        const auto dot = s.find('.');
        const auto part = s.substr(0, dot);
        const auto v = decimal<unsigned>(part);
        // The length limit refuses "0001", which the value check alone would let through. A
        // trailing dot leaves an empty part, which decimal refuses.
        if (!v || *v > 255 || part.size() > 3) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    // Passing both end iterators makes texts of different lengths unequal. Only ASCII letters are
    // folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

Status checkCandidate(std::string_view candidate) {
    if (!startsWith(candidate, "candidate:")) return Error("candidate does not start with \"candidate:\"");
    if (candidate.size() > maxCandidateSize) return Error("candidate too long");
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters. Refusing CR and LF keeps a candidate from becoming more than one line of
    // the description.
    if (std::any_of(candidate.begin(), candidate.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return Error("candidate holds a control character");
    // An empty Status means the candidate is accepted; callers return the error it otherwise
    // holds.
    return std::nullopt;
}

Result<std::string> addCandidates(std::string_view offer, std::span<const std::string> candidates) {
    auto parsed = parse(offer, "offer");
    if (!parsed) return parsed.error();
    if (candidates.size() > maxTrickledCandidates) return Error("too many candidates");
    auto& lines = parsed.value();

    std::vector<std::string> owned;  // "a=" + candidate, kept alive for the views
    // Without the reservation a growing vector would move its strings, and the views in `added` to
    // short strings, which keep their characters inside the object, would dangle.
    owned.reserve(candidates.size());
    std::vector<std::string_view> added;
    for (const auto& c : candidates) {
        if (const auto bad = checkCandidate(c)) return *bad;
        std::string line = "a=" + c;
        const auto same = [&](std::string_view t) { return t == line; };
        // Compares whole lines, across all sections of the offer and the candidates accepted so
        // far, so a candidate passed twice is added once.
        if (std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return same(l.text); }) ||
            std::any_of(added.begin(), added.end(), same))
            continue;
        owned.push_back(std::move(line));
        added.push_back(owned.back());
    }
    insertLines(lines, candidateSlot(lines), added, usualEnding(lines));
    auto out = joinLines(lines);
    // The limit is checked again because 64 candidates of 1024 bytes alone come to 65536 bytes,
    // the whole of maxSdpSize.
    if (out.size() > maxSdpSize) return Error("offer with its candidates too large");
    return out;
}

Result<std::string> replaceCandidates(std::string_view answer, std::string_view candidate) {
    auto parsed = parse(answer, "answer");
    if (!parsed) return parsed.error();
    if (const auto bad = checkCandidate(candidate)) return *bad;
    // `out` holds views of this string, so it must live until joinLines has run.
    const std::string ours = "a=" + std::string(candidate);

    std::vector<Line> out;
    bool replaced = false;
    bool sectionHasOurs = false;
    for (const Line& l : parsed.value()) {
        // Each media line starts a new section, so the next candidate line is replaced again
        // rather than dropped. Three candidates in one section become one line, at the place and
        // with the ending of the first.
        if (isMedia(l)) sectionHasOurs = false;
        if (!isCandidate(l)) {
            out.push_back(l);
            continue;
        }
        if (!sectionHasOurs) out.push_back({ours, l.end});
        sectionHasOurs = replaced = true;
    }
    // Nothing was dropped in this case, so `out` still has the "m=" line that candidateSlot needs.
    if (!replaced) insertLines(out, candidateSlot(out), {ours}, usualEnding(out));
    return joinLines(out);
}

Result<std::string> iceUfrag(std::string_view sdp) {
    if (sdp.size() > maxSdpSize) return Error("session description too large");
    for (const Line& l : splitLines(sdp)) {
        if (!startsWith(l.text, ufragPrefix)) continue;
        const auto ufrag = l.text.substr(ufragPrefix.size());
        // The first matching line decides: a bad value is an error and later lines are not tried.
        // Refusing c <= ' ' also catches a stray CR, which splitLines leaves in the text.
        if (ufrag.empty() || std::any_of(ufrag.begin(), ufrag.end(), [](unsigned char c) { return c <= ' ' || c >= 0x7F; }))
            return Error("bad ICE user fragment");
        return std::string(ufrag);
    }
    return Error("session description without an ICE user fragment");
}

Result<CandidateAddress> pickRemoteCandidate(std::string_view sdp, std::string_view resolvedAddress) {
    if (sdp.size() > maxSdpSize) return Error("session description too large");
    std::optional<CandidateAddress> firstIPv4;
    for (const Line& l : splitLines(sdp)) {
        if (!isCandidate(l)) continue;
        // foundation component transport priority address port "typ" type ...
        const auto t = tokens(l.text.substr(candidatePrefix.size()));
        if (t.size() < 6 || t[1] != "1" || !equalNoCase(t[2], "udp")) continue;
        const auto port = decimal<std::uint16_t>(t[5]);
        if (!port || *port == 0) continue;
        CandidateAddress found{std::string(t[4]), *port};
        // A match wins at once, even over an IPv4 candidate found earlier, and need not be IPv4
        // itself. The addresses are compared as text, so two spellings of one IPv6 address do not
        // match.
        if (equalNoCase(t[4], resolvedAddress)) return found;
        if (!firstIPv4 && isIPv4(t[4])) firstIPv4 = std::move(found);
    }
    if (firstIPv4) return *firstIPv4;
    return Error("answer has no IPv4 UDP candidate");
}

std::string formatHostCandidate(const HostCandidate& c) {
    std::string out = "candidate:" + std::to_string(c.foundation) + " 1 udp " + std::to_string(c.priority) + ' ' +
                      c.address + ' ' + std::to_string(c.port) + " typ host generation 0";
    // Left out when empty, so the keyword never stands without a value.
    if (!c.ufrag.empty()) out += " ufrag " + c.ufrag;
    out += " network-id " + std::to_string(c.networkId) + " network-cost " + std::to_string(c.networkCost);
    return out;
}

}  // namespace velderhop::nethernet
