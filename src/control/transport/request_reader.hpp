#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velderhop::control::transport {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Beast's reads, with the parser called here instead of inside Beast's
// operation: Beast's fields throw std::length_error from the parser for a
// field name or value of 65,534 bytes or more, and thrown inside an
// asynchronous operation that would leave the coroutine and end the process.
// Here it becomes a header_limit error for this connection alone. Both read
// what `buffer` holds first and leave what follows the message in it.

// Reads up to the end of the header. A Content-Length over the body limit
// fails with body_limit; the parsed header is then complete in the parser.
boost::asio::awaitable<boost::system::error_code> readRequestHeader(boost::beast::tcp_stream& stream,
                                                                    boost::beast::flat_buffer& buffer,
                                                                    RequestParser& parser);

// Reads the rest of the message after its header.
boost::asio::awaitable<boost::system::error_code> readRequestBody(boost::beast::tcp_stream& stream,
                                                                  boost::beast::flat_buffer& buffer,
                                                                  RequestParser& parser);

// Reads the first `limit` bytes of a body whose Content-Length is over that
// limit into `body`; the rest stays unread.
boost::asio::awaitable<boost::system::error_code> readBodyPrefix(boost::beast::tcp_stream& stream,
                                                                 boost::beast::flat_buffer& buffer, std::string& body,
                                                                 std::size_t limit);

}  // namespace velderhop::control::transport
