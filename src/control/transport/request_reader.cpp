#include "control/transport/request_reader.hpp"
#include "async/as_tuple.hpp"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace velderhop::control::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

using async::asTuple;

enum class Until { header, message };

bool reached(const RequestParser& parser, Until until) {
    return until == Until::header ? parser.is_header_done() : parser.is_done();
}

// Parses what the buffer holds: no error when the parser is where it should
// be, need_more when it wants more bytes, else the parse error.
error_code parseBuffered(beast::flat_buffer& buffer, RequestParser& parser, Until until) {
    error_code ec = http::error::need_more;
    try {
        while (buffer.size() > 0 && !reached(parser, until)) {
            // The parser may stop short of the buffer's end, so only the bytes it used are
            // consumed and the rest stay for the next call.
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec) return ec;
            // Without progress another pass would see the same bytes again and loop for ever.
            if (used == 0) break;
        }
    } catch (const std::length_error&) {
        return http::error::header_limit;
    }
    return reached(parser, until) ? error_code{} : error_code{http::error::need_more};
}

// As Beast's read: an end of the stream before any byte is end_of_stream, in
// the middle of a message partial_message.
asio::awaitable<error_code> parse(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                  Until until) {
    for (;;) {
        const error_code parsed = parseBuffered(buffer, parser, until);
        if (parsed != http::error::need_more) co_return parsed;
        // The room is bounded by the buffer's maximum size as well as by 65536; zero means the
        // buffer is full while the parser still wants more.
        const std::size_t room = beast::read_size(buffer, 65536);
        if (room == 0) co_return http::error::buffer_overflow;
        const auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), asTuple);
        buffer.commit(n);
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            error_code end;
            parser.put_eof(end);
            co_return end;
        }
        if (ec) co_return ec;
    }
}

}  // namespace

asio::awaitable<error_code> readRequestHeader(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              RequestParser& parser) {
    return parse(stream, buffer, parser, Until::header);
}

asio::awaitable<error_code> readRequestBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            RequestParser& parser) {
    return parse(stream, buffer, parser, Until::message);
}

asio::awaitable<error_code> readBodyPrefix(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::string& body,
                                           std::size_t limit) {
    // Bytes that arrived with the header count towards the limit: with a limit of 65536 and 20000
    // bytes buffered, at most 45536 more are requested.
    while (buffer.size() < limit) {
        const auto [ec, n] = co_await stream.async_read_some(buffer.prepare(limit - buffer.size()), asTuple);
        buffer.commit(n);
        if (ec == asio::error::eof) co_return http::error::partial_message;
        if (ec) co_return ec;
    }
    // Copy before consuming, since consume gives up the bytes that data() points to.
    body.assign(static_cast<const char*>(buffer.data().data()), limit);
    buffer.consume(limit);
    co_return error_code{};
}

}  // namespace velderhop::control::transport
