#pragma once
// The processes the benchmark starts and stops: the remote, nginx and the
// program. Every one is ended by its own PID and reaped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velderhop::bench {

class Child {
public:
    Child() = default;
    Child(std::string name, pid_t pid) : name_(std::move(name)), pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();  // stops it with SIGTERM if still running

    // Sends `sig`, waits up to `grace` for the exit, then SIGKILL. Returns the
    // exit description ("exit 0", "signal 9", ...).
    std::string stop(int sig, std::chrono::milliseconds grace);
    // True while the process has not exited (reaps it when it has).
    bool running();
    pid_t pid() const noexcept { return pid_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& exitText() const noexcept { return exit_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    std::string exit_;
};

// Starts `argv` in a process group of its own (so a Ctrl+C in the terminal
// reaches only us, and we stop the children in order), with stdin from
// /dev/null and stdout/stderr appended to the given files. `pathPrefix`, when
// set, goes first on PATH.
Child spawnChild(const std::string& name, const std::vector<std::string>& argv, const std::string& stdoutFile,
                 const std::string& stderrFile, const std::string& pathPrefix = {});

// Waits until `file` holds a line that starts with `prefix`; returns the rest
// of the line. Fails early when the child exits.
std::optional<std::string> waitForLine(Child& child, const std::string& file, const std::string& prefix,
                                       std::chrono::milliseconds limit);

struct HttpReply {
    int status = 0;
    std::string body;
};
// One HTTP/1.1 request to 127.0.0.1:port. Throws std::runtime_error.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                      std::chrono::milliseconds limit);

// The peak resident set (VmHWM) and current resident set (VmRSS) in KiB, or
// -1 when unreadable.
struct Memory {
    long peakKiB = -1;
    long currentKiB = -1;
};
Memory readMemory(pid_t pid);
// Time the process has spent on a CPU, in nanoseconds (all threads), or -1.
std::int64_t cpuTimeNs(pid_t pid);
// Resets VmHWM to the current RSS (writes 5 to /proc/PID/clear_refs).
bool resetPeakMemory(pid_t pid);
// The first child process of `pid` (nginx's worker), or -1.
pid_t firstChildOf(pid_t pid);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, bool executable = false);

}  // namespace velderhop::bench
