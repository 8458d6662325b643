#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace velderhop::async {

// The awaitable operators want results that can be made empty.
template <class T>
boost::asio::awaitable<std::optional<T>> asOptional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

} // namespace velderhop::async
