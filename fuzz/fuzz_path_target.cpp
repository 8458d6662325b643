// Request paths and server addresses: cleanPath gives a canonical path that
// cleans to itself; validateTarget gives a verdict for any host and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "control/codec/path_clean.hpp"
#include "control/codec/target.hpp"

using namespace velderhop::control::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string clean = cleanPath(text);
    if (clean.empty() || clean.front() != '/' || cleanPath(clean) != clean) std::abort();
    if (clean.find("//") != std::string::npos || clean.find("/./") != std::string::npos ||
        clean.find("/../") != std::string::npos)
        std::abort();

    std::int64_t port = 0;
    if (size >= sizeof port) std::memcpy(&port, data, sizeof port);
    const auto refused = validateTarget(size >= sizeof port ? text.substr(sizeof port) : text, port);
    if (refused && refused->empty()) std::abort();
    return 0;
}
