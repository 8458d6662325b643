#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/command_line.hpp"
#include "control/api/relay_control.hpp"

namespace velderhop::app {

// Starts the --link link the way the page's START would, and while the server
// does not answer tries again each period until it does or the link is handed
// over (the user starts or stops a link, or the program ends). A try after the
// first pings the server itself and calls Start only once it answered: Start
// holds the relay's lock while it probes, and the page's status must not wait
// on a server that is down.
class StartupLinker {
public:
    using LogFunction = std::function<void(std::string_view)>;
    using ProbeFunction =
        std::function<boost::asio::awaitable<Result<discovery::RemoteInfoPtr>>(std::string, std::int64_t)>;

    // Without `probe`, every try is a Start.
    StartupLinker(boost::asio::any_io_executor executor, std::chrono::nanoseconds retryPeriod,
                  LogFunction log, ProbeFunction probe = nullptr);

    // True once the link runs; false when handed over first. Catches every
    // exception (logged). `relay` must not be the user's (UserRelayControl).
    boost::asio::awaitable<bool> run(control::api::RelayControl& relay, StartupLink link);

    // Ends the retries at once, or after the attempt under way. Idempotent.
    void handOver();

private:
    boost::asio::awaitable<bool> attempts(control::api::RelayControl& relay, const StartupLink& link);
    boost::asio::awaitable<void> waitToRetry();
    void logFailure(const StartupLink& link, const std::string& message);

    boost::asio::steady_timer retry_;
    std::chrono::nanoseconds retryPeriod_;
    LogFunction log_;
    ProbeFunction probe_;
    bool handedOver_ = false;
    std::optional<std::string> lastFailure_;
};

// The relay as the page's routes drive it: a user's Start or Stop first ends
// the start-up link's retries, so that the user's choice stands.
class UserRelayControl final : public control::api::RelayControl {
public:
    UserRelayControl(control::api::RelayControl& relay, StartupLinker& linker) : relay_(relay), linker_(linker) {}

    boost::asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port,
                                                                   std::string motd, std::string subMotd) override;
    boost::asio::awaitable<void> Stop() override;
    boost::asio::awaitable<relay::StatusSnapshot> Status() override;
    boost::asio::awaitable<relay::LanSnapshot> Lan() override;

private:
    control::api::RelayControl& relay_;
    StartupLinker& linker_;
};

}  // namespace velderhop::app
