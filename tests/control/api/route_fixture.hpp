/*
 * Supplies fakes for the relay, the probe and the interface list, with helpers that build a
 * request, run it through a router and return the reply. RouterFixture ties them together: a test
 * sets what the fakes answer, passes a request to handle(), then checks the reply and the calls
 * the fakes recorded. runHandler runs the router's coroutine on an io_context of its own, so the
 * tests themselves stay synchronous.
 */
#pragma once
// Drives the router directly with constructed requests: no sockets.

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/write.hpp>

#include "control/api/relay_control.hpp"
#include "control/api/router.hpp"

namespace velderhop::control::api::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

// Nothing listens on this port; ownHost() puts the same number in the Host header, which the
// router's guard checks.
inline constexpr std::uint16_t controlPort = 47001;

// A relay that records its calls and answers as told.
class FakeRelay final : public RelayControl {
public:
    std::vector<std::string> calls;
    // Start fails with this error until a test assigns a server.
    Result<discovery::RemoteInfoPtr> startResult{Error("remote did not return a Bedrock/RakNet pong")};
    relay::StatusSnapshot status;
    // What Start turns the status into when it succeeds.
    relay::StatusSnapshot runningStatus;

    asio::awaitable<Result<discovery::RemoteInfoPtr>> Start(std::string host, std::int64_t port, std::string motd,
                                                            std::string subMotd) override {
        calls.push_back("Start " + host + " " + std::to_string(port) + " [" + motd + "] [" + subMotd + "]");
        // A failed start leaves status as it was; after a successful one, Status() reports
        // runningStatus.
        if (startResult) status = runningStatus;
        co_return startResult;
    }
    asio::awaitable<void> Stop() override {
        calls.push_back("Stop");
        status = relay::StatusSnapshot{};
        co_return;
    }
    asio::awaitable<relay::StatusSnapshot> Status() override {
        calls.push_back("Status");
        co_return status;
    }
    relay::LanSnapshot lan;
    asio::awaitable<relay::LanSnapshot> Lan() override {
        calls.push_back("Lan");
        co_return lan;
    }
};

// This PC's addresses as the test sets them.
struct FakeInterfaces {
    Result<std::vector<net::InterfaceAddress>> result{std::vector<net::InterfaceAddress>{}};

    // The lambda reads result when it is called, so a test can still change it once the router is
    // built. It holds a pointer to this fake, which must therefore stay in place as long as the
    // function is used.
    InterfaceList function() {
        return [this] { return result; };
    }
};

// A probe that records its arguments and answers as told.
struct FakeProbe {
    std::vector<std::string> calls;
    Result<discovery::RemoteInfoPtr> result{Error("server did not answer Bedrock ping: i/o timeout")};

    ProbeFunction function() {
        return [this](std::string host, std::int64_t port,
                      std::chrono::nanoseconds timeout) -> asio::awaitable<Result<discovery::RemoteInfoPtr>> {
            // The timeout is recorded in nanoseconds, so one second appears as 1000000000.
            calls.push_back(host + " " + std::to_string(port) + " " + std::to_string(timeout.count()));
            co_return result;
        };
    }
};

inline discovery::RemoteInfoPtr sampleServer(std::string host, std::int64_t port) {
    auto info = std::make_shared<discovery::RemoteInfo>();
    info->Host = std::move(host);
    info->Port = port;
    info->MOTD = "Fake Server";
    info->SubMOTD = "Fake World";
    info->Protocol = "594";
    info->Version = "1.20.0";
    info->Players = "3";
    info->MaxPlayers = "10";
    info->GameMode = "Survival";
    return info;
}

inline std::string ownHost() { return "127.0.0.1:" + std::to_string(controlPort); }

inline Request makeRequest(std::string_view method, std::string_view target, std::string body = {}) {
    Request req;
    // Takes the method as text and keeps its spelling, so tests can send "get" or "BREW".
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, ownHost());
    req.body() = std::move(body);
    // Comes last, because it derives the length headers from the method and the body.
    req.prepare_payload();
    return req;
}

inline Response runHandler(const Router& router, const Request& req, bool bodyTooLarge = false) {
    asio::io_context io;
    std::optional<Response> out;
    std::exception_ptr failure;
    asio::co_spawn(io, router.handle(req, bodyTooLarge), [&](std::exception_ptr e, Response res) {
        failure = e;
        out = std::move(res);
    });
    // Returns once the context has no work left; the completion handler writes to the locals
    // above, so they must live until then. An exception from the router is thrown again here and
    // fails the test.
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

// The reply as it goes on the wire, headers and body.
inline std::string wire(const Response& res) {
    std::ostringstream out;
    out << res;
    return out.str();
}

// A fixture with a router over fakes.
struct RouterFixture {
    FakeRelay relay;
    FakeProbe probe;
    FakeInterfaces interfaces;
    // Declared after the fakes because its initialiser uses them. Members are destroyed in reverse
    // order, so the router goes before what it refers to.
    Router router{relay, controlPort, probe.function(), interfaces.function()};

    Response handle(const Request& req, bool bodyTooLarge = false) { return runHandler(router, req, bodyTooLarge); }
};

}  // namespace velderhop::control::api::test
