#pragma once

#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "relay/cancel_signal.hpp"
#include "relay/wait_group.hpp"

namespace velderhop::relay {

// One run of the link, from a successful start to the stop that ends it. Its
// tasks hold it, so a stop waits for its own tasks only, and a task can tell
// whether the proxy still serves its run.
struct Run {
    Run(const boost::asio::any_io_executor& ex, std::shared_ptr<boost::asio::ip::udp::socket> lan)
        : context(ex), tasks(ex), lan(std::move(lan)) {}

    CancelSignal context;
    WaitGroup tasks;
    std::shared_ptr<boost::asio::ip::udp::socket> lan;
};

}  // namespace velderhop::relay
