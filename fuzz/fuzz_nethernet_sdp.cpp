// The signaling bridge's description edits. Input: parts separated by 0xFF
// 0x00: a description, then candidates. The offer keeps every line of its
// own and gains exactly the new candidates; the answer keeps every line but
// its candidates, which become ours.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nethernet/sdp.hpp"

using namespace velderhop::nethernet;

namespace {

// There is one part more than there are separators: empty input gives a single empty string and a
// trailing separator an empty last part, so the caller may use front() unchecked.
std::vector<std::string> splitParts(std::string_view input) {
    std::vector<std::string> parts;
    for (;;) {
        // The length is given because the separator ends in a NUL byte, where a plain C string
        // would stop after 0xFF.
        const auto at = input.find(std::string_view("\xFF\x00", 2));
        parts.emplace_back(input.substr(0, at));
        if (at == std::string_view::npos) break;
        input.remove_prefix(at + 2);
    }
    return parts;
}

// Line texts without their endings ("\r\n" or "\n").
std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto nl = s.find('\n');
        auto line = s.substr(0, nl);
        // Only a "\r" directly before "\n" is dropped, so one at the end of an unterminated last
        // line stays part of its text.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

bool isCandidate(std::string_view l) { return l.substr(0, 12) == "a=candidate:"; }

// Works on its own copy and keeps the order of the remaining lines, so two results compare equal
// only when the other lines match one for one.
std::vector<std::string_view> withoutCandidates(std::vector<std::string_view> ls) {
    ls.erase(std::remove_if(ls.begin(), ls.end(), isCandidate), ls.end());
    return ls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = splitParts({reinterpret_cast<const char*>(data), size});
    const std::string sdp = parts.front();
    const std::vector<std::string> candidates(parts.begin() + 1, parts.end());

    if (const auto offer = addCandidates(sdp, candidates)) {
        const auto before = lines(sdp);
        const auto after = lines(offer.value());
        // The old lines in order, then nothing but candidate lines added.
        std::size_t matched = 0;
        // Old lines A, B against new lines A, a=candidate:1, B: A raises `matched` to 1, the
        // candidate is let through, B raises it to 2. A lost or reordered old line leaves the
        // count short.
        for (const auto l : after) {
            if (matched < before.size() && l == before[matched]) {
                ++matched;
                continue;
            }
            if (!isCandidate(l)) std::abort();
        }
        if (matched != before.size()) std::abort();
        for (const auto& c : candidates)
            if (std::find(after.begin(), after.end(), "a=" + c) == after.end()) std::abort();
    }

    // Without a second part a fixed candidate stands in, so inputs holding only a description
    // still reach replaceCandidates.
    const std::string ours = candidates.empty() ? "candidate:1 1 udp 2130706431 192.168.1.2 40000 typ host"
                                                : candidates.front();
    if (const auto answer = replaceCandidates(sdp, ours)) {
        const auto before = lines(sdp);
        const auto after = lines(answer.value());
        if (withoutCandidates(before) != withoutCandidates(after)) std::abort();
        const auto ourLine = "a=" + ours;
        // The loop alone would pass an answer that has no candidate line, hence the flag.
        bool any = false;
        for (const auto l : after)
            if (isCandidate(l)) {
                if (l != ourLine) std::abort();
                any = true;
            }
        if (!any) std::abort();
    }

    if (const auto picked = pickRemoteCandidate(sdp, candidates.empty() ? "" : candidates.back()))
        if (picked.value().port == 0 || picked.value().address.empty()) std::abort();
    (void)iceUfrag(sdp);
    return 0;
}
