#pragma once
// Scenario e's consoles: NetherNet connections through the program's
// discovery port, negotiated as the game does it (the program's network id
// from a discovery request, then CONNECTREQUEST with the game's offer and
// trickled candidates), each from a loopback address of its own. The
// program answers with a host candidate of its own; the console's datagrams
// go there and reach the remote's candidate unchanged.

#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace velderhop::bench {

class NetherNetConsoles {
public:
    // Console k signals from consoleAddress(firstAddress + k) to `discovery`
    // (the program's UDP 7551) and waits up to `limitMs` for every answer.
    // Throws std::runtime_error with what went wrong.
    NetherNetConsoles(const sockaddr_in& discovery, int firstAddress, int consoles, int limitMs);
    NetherNetConsoles(const NetherNetConsoles&) = delete;
    NetherNetConsoles& operator=(const NetherNetConsoles&) = delete;
    // Each console gives up with CONNECTERROR: the program closes the
    // connection at once instead of keeping it until it idles out.
    ~NetherNetConsoles();

    // Console k's target: the host candidate the program answered with.
    const std::vector<sockaddr_in>& candidates() const noexcept { return candidates_; }

private:
    // CONNECTERROR from every console once the program is known; closes the sockets.
    void giveUp() noexcept;

    struct Console {
        int fd = -1;  // its signaling socket
        std::uint64_t id = 0;
    };

    sockaddr_in discovery_;
    std::uint64_t programId_ = 0;
    std::vector<Console> consoles_;
    std::vector<sockaddr_in> candidates_;
};

}  // namespace velderhop::bench
