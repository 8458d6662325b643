#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "control/transport/envelope.hpp"
#include "control/api/lan_route.hpp"
#include "control/api/probe_route.hpp"
#include "control/api/relay_control.hpp"

namespace velderhop::control::api {

// The control server's request handling: the guard, the canonical-path
// redirect, then one of six routes. "/api/status", "/api/lan", "/api/probe",
// "/api/start" and "/api/stop" match exactly; every other path goes to the
// page route.
class Router {
public:
    // `port` is the control server's own port, which the guard expects in "Host".
    Router(RelayControl& relay, std::uint16_t port);
    Router(RelayControl& relay, std::uint16_t port, ProbeFunction probe,
           InterfaceList interfaces = net::interfaceAddresses);

    // `bodyTooLarge`: the body was cut at the size limit; routes that read the
    // body refuse the request, the others answer as usual.
    boost::asio::awaitable<transport::Response> handle(const transport::Request& req, bool bodyTooLarge) const;

private:
    RelayControl& relay_;
    std::uint16_t port_;
    ProbeFunction probe_;
    InterfaceList interfaces_;
};

}  // namespace velderhop::control::api
