#include "control/codec/path_clean.hpp"

#include <vector>

namespace velderhop::control::codec {

std::string cleanPath(std::string_view path) {
    // Segments of the rooted result; ".." never climbs above the root.
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    // A trailing "/" names a directory-like path: keep it, except for the root.
    if (out.empty() || (!path.empty() && path.back() == '/')) out += '/';
    return out;
}

}  // namespace velderhop::control::codec
