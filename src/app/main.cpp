// Velderhop: relays a Minecraft Bedrock server onto the LAN, driven from a
// control page on 127.0.0.1. Start-up and shutdown, in order.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/browser.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/console_events.hpp"
#include "app/startup_link.hpp"
#include "async/task.hpp"
#include "common/log.hpp"
#include "control/api/relay_control.hpp"
#include "control/api/router.hpp"
#include "control/transport/server.hpp"
#include "relay/link_probe.hpp"
#include "relay/proxy.hpp"

namespace asio = boost::asio;
using namespace velderhop;

namespace {

// How long the start-up link (--link) waits before it tries again.
constexpr auto startupLinkRetryPeriod = std::chrono::seconds(30);

// Registers the stop signals only now: until here, Ctrl+C ends the process
// the system's way. The first one starts the shutdown; later ones change
// nothing.
asio::awaitable<void> serveUntilStopSignal(asio::signal_set& signals, relay::Proxy& proxy, control::transport::Server& server,
                                           app::StartupLinker& linker) {
    signals.add(SIGINT);
    signals.add(SIGTERM);
    app::watchConsoleEvents(signals);  // Windows: Ctrl+Break, closing the window, log-off, shut-down
    co_await signals.async_wait(asio::use_awaitable);
    app::printOut("\nShutting down...\n");
    linker.handOver();  // a link it starts after this is stopped just below
    co_await proxy.Stop();
    co_await server.shutdown(control::transport::shutdownLimit);
}

}  // namespace

int main(int argc, char** argv) {
    // Refusals come before anything is started, bound or opened.
    const std::vector<std::string_view> args(argc > 0 ? argv + 1 : argv, argv + argc);
    auto commandLine = app::parseCommandLine(args);
    if (!commandLine) {
        app::printError(app::refusalLine(commandLine.error()));
        return 2;
    }
    switch (commandLine.value().action) {
        case app::CommandLine::Action::Help:
            app::printOut(app::usageText());
            return 0;
        case app::CommandLine::Action::Version:
            app::printOut(app::versionText());
            return 0;
        case app::CommandLine::Action::Run:
            break;
    }
    const auto& options = commandLine.value();

    // Log lines carry date, time and microseconds by themselves (logLine).
    app::ignoreBrokenPipe();
    asio::io_context io{1};  // one thread runs everything

    relay::Proxy proxy(io.get_executor());
    control::api::RelayControlOf proxyControl(proxy);
    app::StartupLinker linker(io.get_executor(), startupLinkRetryPeriod, logLine,
                              [](std::string host, std::int64_t port) {
                                  // Both transports, as Start tries them.
                                  return relay::probeLinkInfo(std::move(host), port, relay::RelayConfig{}.probeTimeout);
                              });
    app::UserRelayControl relay(proxyControl, linker);

    // The listener before the router: the router's host check needs the port.
    auto listener = control::transport::openListener(io.get_executor(), {asio::ip::address_v4::loopback(), 0});
    if (!listener) {
        logLine("could not start local control page: " + listener.error().message());
        return 1;
    }
    const auto endpoint = listener.value().local_endpoint();
    const control::api::Router router(relay, endpoint.port());
    const std::string address = app::pageAddress(endpoint.address().to_string(), endpoint.port());

    control::transport::Server server(std::move(listener).value(), [&router](const control::transport::Request& req, bool bodyTooLarge) {
        return router.handle(req, bodyTooLarge);
    });
    asio::co_spawn(io, server.serve(), async::logEscaped("control page error"));

    app::printOut(app::bannerText(address));
    if (options.openBrowser) app::openBrowser(address);  // on failure the user opens the printed address by hand
    if (options.link) {
        asio::co_spawn(
            io, [&linker, &proxyControl, link = *options.link]() -> asio::awaitable<void> {
                co_await linker.run(proxyControl, link);
            },
            async::logEscaped("start-up link error"));
    }

    asio::signal_set signals(io);
    bool shutDown = false;
    asio::co_spawn(io, serveUntilStopSignal(signals, proxy, server, linker),
                   async::logEscaped("shutdown error", [&shutDown] { shutDown = true; }));
    async::runContained(io, [&shutDown] { return shutDown; }, "unexpected error");

    // Cancelled connections unwind in a moment; anything still waiting after
    // that ends with the process.
    async::runContained(io, [] { return false; }, "unexpected error",
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    if (!io.stopped()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
