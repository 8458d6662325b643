#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "discovery/remote_info.hpp"
#include "relay/status.hpp"

namespace velderhop::control::api {

// What the relay routes need from the relay controller. The routes are written
// against this so that they can be tested without binding UDP 19132.
class RelayControl {
public:
    virtual ~RelayControl() = default;

    virtual boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port,
                                                                           std::string motd,
                                                                           std::string subMotd) = 0;
    virtual boost::asio::awaitable<void> Stop() = 0;
    virtual boost::asio::awaitable<relay::StatusSnapshot> Status() = 0;
    virtual boost::asio::awaitable<relay::LanSnapshot> Lan() = 0;
};

// Binds the routes to a controller such as relay::Proxy.
template <class Controller>
class RelayControlOf final : public RelayControl {
public:
    explicit RelayControlOf(Controller& controller) : controller_(controller) {}

    boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port,
                                                                   std::string motd, std::string subMotd) override {
        return controller_.Start(std::move(host), port, std::move(motd), std::move(subMotd));
    }
    boost::asio::awaitable<void> Stop() override { return controller_.Stop(); }
    boost::asio::awaitable<relay::StatusSnapshot> Status() override { return controller_.Status(); }
    boost::asio::awaitable<relay::LanSnapshot> Lan() override { return controller_.Lan(); }

private:
    Controller& controller_;
};

}  // namespace velderhop::control::api
