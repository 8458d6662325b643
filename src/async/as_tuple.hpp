#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velderhop::async {

// The completion token of every awaited operation whose error is an answer,
// not an exception: `auto [ec, n] = co_await op(..., asTuple);`.
inline constexpr auto asTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

} // namespace velderhop::async
