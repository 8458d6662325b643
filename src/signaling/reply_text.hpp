#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "signaling/http_client.hpp"

namespace velderhop::signaling {

inline bool isSuccess(unsigned status) noexcept { return status >= 200 && status <= 299; }

// The start of a body a remote sent, fit for a log line: at most `maxBytes`
// bytes cut at a character boundary, control characters and invalid UTF-8 as
// "?", runs of white space as one space, "..." when cut.
std::string bodySnippet(std::string_view body, std::size_t maxBytes);

// What a remote answered: "status 404", or "status 500: <snippet>".
std::string describeReply(const HttpReply& reply, std::size_t maxBodyBytes);

}  // namespace velderhop::signaling
