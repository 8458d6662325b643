// Request bodies for both records, whole or cut at the size limit: one clear
// verdict each, and the fields change only when the body is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/api/requests.hpp"

using namespace velderhop::control;

namespace {

template <class Record>
void decode(std::string_view body, bool cut) {
    Record record;
    record.Host = "unchanged";
    const auto fields = record.fields();
    const auto refused = codec::decodeRequest(body, fields, cut);
    if (!refused) return;
    if (record.Host != "unchanged" || record.Port != 0) std::abort();
    if (!refused->starts_with("invalid request: ") && *refused != "request must contain one JSON object")
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool cut = (data[0] & 1) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 2) decode<api::startRequest>(body, cut);
    else decode<api::probeRequest>(body, cut);
    return 0;
}
