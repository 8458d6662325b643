#pragma once
// Interface draft; the implementation follows.
#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"
#include "relay/status.hpp"

namespace velderhop::relay {

class Proxy {
public:
    explicit Proxy(boost::asio::any_io_executor executor);

    boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port,
                                                                   std::string motd, std::string subMotd);
    boost::asio::awaitable<void> Stop();
    boost::asio::awaitable<StatusSnapshot> Status();
};

}  // namespace velderhop::relay
