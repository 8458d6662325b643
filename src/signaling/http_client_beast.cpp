// fetch over Beast and Asio, with OpenSSL for HTTPS (Linux).
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "signaling/http_client.hpp"
#include "signaling/reply_text.hpp"
#include "async/as_tuple.hpp"

namespace velderhop::signaling {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Both sides of a race complete with their error code: with a throwing
// token a failed operation would lose to the timer and look like a time-out.
using async::asTuple;

using TlsStream = ssl::stream<beast::tcp_stream>;
using ReplyParser = http::response_parser<http::string_body>;

bool isIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// A read or write error in words; the stream's expiry closes it with `timeout`.
Error streamError(const error_code& ec) {
    if (ec == beast::error::timeout) return timeoutError();
    if (ec == http::error::body_limit) return Error("reply body over " + std::to_string(maxReplyBodyBytes) + " bytes");
    if (ec == http::error::header_limit)
        return Error("reply header over " + std::to_string(maxReplyHeaderBytes) + " bytes");
    return Error::fromSystem(ec);
}

http::request<http::string_body> buildRequest(const HttpRequest& request) {
    http::request<http::string_body> message(request.method == Method::post ? http::verb::post : http::verb::get,
                                             request.target, 11);
    message.set(http::field::host, hostHeader(request.base));
    message.set(http::field::connection, "close");
    if (request.method == Method::post) {
        message.set(http::field::content_type, request.contentType);
        message.body() = request.body;
        message.prepare_payload();
    }
    return message;
}

asio::awaitable<Result<tcp::resolver::results_type>> resolve(const BaseUrl& base, asio::steady_timer& deadline) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    // Explicit flags drop the default address_configured, which refuses
    // 127.0.0.1 on a machine whose only IPv4 address is loopback.
    auto resolved = co_await (resolver.async_resolve(base.host, std::to_string(base.port),
                                                     tcp::resolver::numeric_service, asTuple) ||
                              deadline.async_wait(asTuple));
    if (resolved.index() == 1) co_return timeoutError();
    auto& [ec, endpoints] = std::get<0>(resolved);
    if (ec) co_return Error::fromSystem(ec);
    if (endpoints.empty()) co_return Error("no suitable address found");
    co_return std::move(endpoints);
}

// Sends the request and reads one final reply (an interim 1xx is skipped).
template <class Stream>
asio::awaitable<Result<HttpReply>> exchange(Stream& stream, const HttpRequest& request) {
    auto message = buildRequest(request);
    if (const auto [ec, n] = co_await http::async_write(stream, message, asTuple); ec) co_return streamError(ec);

    beast::flat_buffer buffer;
    for (;;) {
        ReplyParser parser;
        parser.header_limit(static_cast<std::uint32_t>(maxReplyHeaderBytes));
        parser.body_limit(maxReplyBodyBytes);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, asTuple);
        // A TLS peer that ends a body delimited by the connection's end
        // without close_notify: the body is whole all the same.
        if (ec == ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof()) {
            ec = {};
            parser.put_eof(ec);
        }
        if (ec) co_return streamError(ec);
        auto reply = parser.release();
        if (reply.result_int() >= 100 && reply.result_int() < 200) continue;
        co_return HttpReply{reply.result_int(), std::string(reply[http::field::content_type].data(), reply[http::field::content_type].size()),
                            std::move(reply.body())};
    }
}

// Why a handshake failed: the certificate check's own reason when it was
// that (e.g. "hostname mismatch"), else the TLS error.
Error handshakeError(TlsStream& stream, const error_code& ec) {
    if (ec == beast::error::timeout) return timeoutError();
    const long verified = SSL_get_verify_result(stream.native_handle());
    if (verified != X509_V_OK)
        return Error(std::string("certificate not trusted: ") + X509_verify_cert_error_string(verified));
    return Error::wrap("TLS handshake failed", Error::fromSystem(ec));
}

asio::awaitable<Result<HttpReply>> fetchTls(beast::tcp_stream& tcp, const HttpRequest& request) {
    ssl::context context(ssl::context::tls_client);
    error_code ec;
    context.set_default_verify_paths(ec);
    if (ec) co_return Error::wrap("no trust store", Error::fromSystem(ec));
    context.set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);

    TlsStream stream(std::move(tcp), context);
    SSL* handle = stream.native_handle();
    const std::string& host = request.base.host;
    // OpenSSL's own host check, so that a mismatch is reported as such.
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    if (isIpAddress(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) co_return Error("invalid host address");
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Server name indication carries names only, never addresses.
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
            SSL_set_tlsext_host_name(handle, host.c_str()) != 1)
            co_return Error("invalid host name");
    }

    if (const auto [failed] = co_await stream.async_handshake(ssl::stream_base::client, asTuple); failed)
        co_return handshakeError(stream, failed);
    // No TLS shutdown: we asked for "Connection: close", and a peer that
    // never answers one would hold us until the deadline.
    co_return co_await exchange(stream, request);
}

}  // namespace

asio::awaitable<Result<HttpReply>> fetch(HttpRequest request, std::chrono::nanoseconds timeout) {
    if (const auto bad = checkHost(request.base.host)) co_return *bad;
    const auto deadline = deadlineAfter(timeout);
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);

    auto endpoints = co_await resolve(request.base, timer);
    if (!endpoints) co_return endpoints.error();

    // The stream's expiry bounds the connect, the handshake, the request and
    // the reply together: when it passes, the stream closes itself.
    beast::tcp_stream tcp(co_await asio::this_coro::executor);
    tcp.expires_at(deadline);
    if (const auto [ec, endpoint] = co_await tcp.async_connect(endpoints.value(), asTuple); ec)
        co_return streamError(ec);
    if (request.base.scheme == Scheme::https) co_return co_await fetchTls(tcp, request);
    co_return co_await exchange(tcp, request);
}

}  // namespace velderhop::signaling
