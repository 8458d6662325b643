#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "signaling/url.hpp"

namespace velderhop::signaling {

enum class Method { get, post };

struct HttpRequest {
    Method method = Method::get;
    BaseUrl base;
    std::string target;       // the path, "/v1/join"
    std::string contentType;  // sent with a body only
    std::string body;
};

struct HttpReply {
    unsigned status = 0;
    std::string contentType;
    std::string body;
};

// What a remote may make us hold for one reply. SDP answers and /v1/join
// bodies are a few kilobytes. The header limit also stays under the 65,534
// bytes at which Beast's fields throw instead of failing the read.
inline constexpr std::size_t maxReplyHeaderBytes = 16 * 1024;
inline constexpr std::size_t maxReplyBodyBytes = 64 * 1024;

// One HTTP/1.1 request on a connection of its own, on the calling
// coroutine's executor. HTTPS verifies the certificate and the host name
// against the system's trust store. Redirects are not followed: a 3xx is a
// reply like any other. `timeout` bounds the whole exchange; when it passes
// the error reads "i/o timeout". Any status is a reply; failures to connect,
// to verify or to read a reply within the limits are errors.
boost::asio::awaitable<Result<HttpReply>> fetch(HttpRequest request, std::chrono::nanoseconds timeout);

}  // namespace velderhop::signaling
