// A discovery message's text: a signal that parses formats back to text that
// parses to the same signal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nethernet/signal.hpp"

using namespace velderhop::nethernet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto signal = parseSignal(text);
    if (!signal) return 0;
    const auto formatted = formatSignal(signal.value());
    const auto back = parseSignal(formatted);
    if (!back || !(back.value() == signal.value())) std::abort();
    if (formatted.size() > text.size() + 1) std::abort();  // only a missing " " before empty data is added
    return 0;
}
