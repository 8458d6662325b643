// The per-connection loop of the control server.
#include <array>
#include <tuple>
#include <exception>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/log.hpp"
#include "control/transport/request_reader.hpp"
#include "control/transport/server_state.hpp"
#include "async/as_tuple.hpp"

namespace velderhop::control::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using asio::ip::tcp;

namespace {

using async::asTuple;

// How long a closing connection keeps reading what the client still sends,
// so that unread data (a refused body) does not reset the connection before
// the client has read the reply.
constexpr std::chrono::milliseconds lingerTime{500};

// An error after our own close (shutdown) is expected whatever its code:
// wine, for one, reports such a close as Windows error 676.
void report(const error_code& ec, bool closedByUs) {
    if (!closedByUs && !isQuietEnd(ec)) logLine("control page error: " + Error::fromSystem(ec).message());
}

// The reply to a request that could not be parsed, or nothing when the
// connection just ended.
std::optional<Response> replyToUnreadable(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() || isQuietEnd(ec))
        return std::nullopt;
    if (ec == http::error::header_limit)
        return plainTextError(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
    return plainTextError(http::status::bad_request, "400 Bad Request");
}

asio::awaitable<error_code> writeReply(beast::tcp_stream& stream, Response& res, bool headersOnly,
                                       std::chrono::steady_clock::duration limit) {
    stream.expires_after(limit);
    http::response_serializer<http::string_body> serializer{res};
    if (headersOnly) {
        // A reply to HEAD keeps its Content-Length but sends no body.
        const auto [ec, n] = co_await http::async_write_header(stream, serializer, asTuple);
        co_return ec;
    }
    const auto [ec, n] = co_await http::async_write(stream, serializer, asTuple);
    co_return ec;
}

asio::awaitable<void> closeAfterReply(beast::tcp_stream& stream) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(lingerTime);
    std::array<char, 4096> discard;
    for (;;) {
        const auto [readError, n] = co_await stream.async_read_some(asio::buffer(discard), asTuple);
        if (readError) break;
    }
    stream.close();
}

}  // namespace

asio::awaitable<void> serveConnection(std::shared_ptr<Server::State> state, std::shared_ptr<Connection> connection) {
    auto& stream = connection->stream;
    const Limits& limits = state->limits;
    // Whatever a request's framing, the buffer stays within this: a line
    // that never ends fails once it is full.
    beast::flat_buffer buffer(readBufferLimit);
    // The first request's time runs from the accept; later ones may wait up to
    // the idle limit for their first byte and then have the same time for
    // their headers.
    stream.expires_after(limits.headerTimeout);
    bool first = true;

    while (!state->stopping) {
        if (buffer.size() == 0) {
            // An idle connection keeps no buffer: a large request before
            // does not stay in memory until the connection ends.
            buffer.shrink_to_fit();
            if (!first) stream.expires_after(limits.idleTimeout);
            connection->enter(Connection::Phase::idle);
            const auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), asTuple);
            if (ec) {
                report(ec, state->stopping || !stream.socket().is_open());
                break;
            }
            buffer.commit(n);
        }
        if (!first) stream.expires_after(limits.headerTimeout);
        first = false;
        connection->enter(Connection::Phase::reading);

        RequestParser parser;
        parser.header_limit(requestHeaderLimit);
        parser.body_limit(requestBodyLimit);

        // A body over the limit is cut there: of a Content-Length over it the
        // bytes up to the limit are read, a chunked body stops where it passes
        // the limit. Either way the request is still routed, marked, and the
        // connection ends after the reply.
        auto ec = co_await readRequestHeader(stream, buffer, parser);
        const bool lengthOverLimit = ec == http::error::body_limit;
        bool bodyTooLarge = false;
        // The body gets a time of its own, as long as the header's: a client
        // that announces a body and never sends it does not hold a connection.
        stream.expires_after(limits.headerTimeout);
        if (lengthOverLimit) ec = {};
        if (!ec && (lengthOverLimit || !parser.is_done())) {
            if (parser.get().version() >= 11 &&
                beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                std::tie(ec, std::ignore) = co_await http::async_write(stream, proceed, asTuple);
            }
            if (!ec && lengthOverLimit) {
                ec = co_await readBodyPrefix(stream, buffer, parser.get().body(), requestBodyLimit);
                bodyTooLarge = !ec;
            } else if (!ec) {
                ec = co_await readRequestBody(stream, buffer, parser);
                bodyTooLarge = ec == http::error::body_limit;
            }
        }
        stream.expires_never();
        connection->enter(Connection::Phase::serving);
        if (ec && !bodyTooLarge) {
            if (auto refusal = replyToUnreadable(ec)) {
                refusal->keep_alive(false);
                if (!co_await writeReply(stream, *refusal, false, limits.writeTimeout)) co_await closeAfterReply(stream);
            } else {
                report(ec, state->stopping || !stream.socket().is_open());
            }
            break;
        }

        const Request& req = parser.get();
        std::optional<Response> routed;
        try {
            routed = co_await state->handler(req, bodyTooLarge);
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;  // cancelled at shutdown
            logLine(std::string("control page error: ") + e.what());
        } catch (const std::exception& e) {
            // A fault in one route answers this request and nothing else.
            logLine(std::string("control page error: ") + e.what());
        }
        Response res = routed ? std::move(*routed)
                              : plainTextError(http::status::internal_server_error, "500 Internal Server Error");
        const bool keepAlive = routed && req.keep_alive() && !bodyTooLarge && !state->stopping;
        res.keep_alive(keepAlive);
        if (keepAlive && req.version() < 11) res.set(http::field::connection, "keep-alive");

        if (const auto writeError =
                co_await writeReply(stream, res, req.method() == http::verb::head, limits.writeTimeout)) {
            report(writeError, state->stopping || !stream.socket().is_open());
            break;
        }
        stream.expires_never();
        if (!keepAlive) {
            co_await closeAfterReply(stream);
            break;
        }
    }
    error_code ec;
    stream.socket().close(ec);
}

}  // namespace velderhop::control::transport
