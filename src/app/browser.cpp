/*
 * Splits a colon-separated search path into full candidate paths using text alone, leaving it to
 * the caller to test which of them exist.
 */
#include "app/browser.hpp"

namespace velderhop::app {

std::vector<std::string> executableCandidates(std::string_view name, std::string_view searchPath) {
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const auto end = searchPath.find(':', start);
        const auto dir = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            // "/bin:.:/" with name "x" gives "/bin/x" and "/x".
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            candidates.push_back(std::move(candidate));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return candidates;
}

}  // namespace velderhop::app
