#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "signaling/url.hpp"

namespace velderhop::signaling {

// A remote's signaling as found: where it answered, and the body of its
// GET /v1/join (JSON, possibly empty) for the caller to read.
struct JoinEndpoint {
    BaseUrl base;
    std::string body;
};

// GET /v1/join at https://host:port, https://host, http://host:port and
// http://host at the same time, all within `timeout`. The first of these, in
// that order, that answers 2xx wins; the others are then cancelled. When none
// does, the error lists what each answered:
// "HTTP https://h:19132: Connection refused; https://h: ...".
boost::asio::awaitable<Result<JoinEndpoint>> findJoin(std::string host, std::int64_t port,
                                                      std::chrono::nanoseconds timeout);

// POSTs a complete SDP offer to {base}/v1/join/{networkId} and returns the
// remote's answer (a 2xx with a body). Anything else is an error that says
// what the remote answered.
boost::asio::awaitable<Result<std::string>> postOffer(BaseUrl base, std::uint64_t networkId, std::string offerSdp,
                                                      std::chrono::nanoseconds timeout);

}  // namespace velderhop::signaling
