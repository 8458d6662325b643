#include "net/resolve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::net {

namespace asio = boost::asio;
using asio::ip::udp;

asio::awaitable<Result<udp::endpoint>> resolveIPv4(std::string host, std::int64_t port) {
    if (port < 0 || port > 65535) co_return Error("invalid port " + std::to_string(port));
    // The resolver reads the name as a C string: a NUL would cut it short and
    // reach a different host than the one asked for.
    if (host.find('\0') != std::string::npos)
        co_return Error::fromSystem(asio::error::make_error_code(asio::error::host_not_found));
    // Explicit flags drop the default address_configured, which refuses 127.0.0.1
    // on a machine whose only IPv4 address is loopback.
    udp::resolver resolver(co_await asio::this_coro::executor);
    const auto [ec, endpoints] = co_await resolver.async_resolve(udp::v4(), host, std::to_string(port),
                                                                 udp::resolver::numeric_service,
                                                                 asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error::fromSystem(ec);
    if (endpoints.empty()) co_return Error("no suitable address found");
    co_return endpoints.begin()->endpoint();
}

}  // namespace velderhop::net
