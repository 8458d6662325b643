#include "support/private_network.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velderhop::test {

namespace {

#ifndef _WIN32
std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeProcFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A user namespace as well, for a user without CAP_SYS_ADMIN: we stay
// ourselves on the file system, and become root of the new network.
std::optional<std::string> unshareAsUser() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return lastError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return std::string("cannot map this user into the new user namespace");
    return std::nullopt;
}

std::optional<std::string> loopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lastError("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = lastError("reading the loopback's flags");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = lastError("bringing the loopback up");
    }
    ::close(fd);
    return failure;
}

std::optional<std::string> makePrivateNetwork() {
    if (std::getenv(privateNetworkVariable)) return std::nullopt;
    if (::unshare(CLONE_NEWNET) != 0) {
        const std::string asRoot = lastError("unshare(CLONE_NEWNET)");
        if (auto asUser = unshareAsUser()) return asRoot + "; " + *asUser;
    }
    if (auto failure = loopbackUp()) return failure;
    ::setenv(privateNetworkVariable, "test binary", 1);
    return std::nullopt;
}
#else
// A Windows program under wine has its sockets made by the wineserver:
// scripts/windows-test runs the whole run, wineserver included, in one
// namespace and says so in the environment.
std::optional<std::string> makePrivateNetwork() {
    if (std::getenv(privateNetworkVariable)) return std::nullopt;
    return std::string("the Windows build's tests get one from scripts/windows-test");
}
#endif

bool entered = false;
std::optional<std::string> missing;

}  // namespace

std::optional<std::string> enterPrivateNetwork() {
    if (!entered) {
        missing = makePrivateNetwork();
        entered = true;
    }
    return missing;
}

// Only the binary's main may make the namespace: later, threads run already.
std::optional<std::string> privateNetworkMissing() {
    if (!entered) return std::string("this test binary is not built with PRIVATE_NETWORK");
    return missing;
}

}  // namespace velderhop::test
