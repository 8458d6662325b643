#pragma once
// The real velderhop binary in a child process, with a fake xdg-open first on
// its PATH that records the address it is asked to open. VELDERHOP_E2E_PROGRAM
// names another binary to start, VELDERHOP_E2E_LAUNCHER a program to start it
// with (the Windows build: scripts/wine-run, whose rundll32 ends in the same
// xdg-open).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velderhop::test {

class RunningProgram {
public:
    // Starts the program with these arguments; throws if it cannot be started.
    explicit RunningProgram(const std::vector<std::string>& arguments = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The limits below only end a failing test: ample for a loaded machine
    // under wine.

    // The next line of standard output without its line feed, or nothing if
    // the output ends or `limit` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Everything the program still writes to standard output until it closes it.
    std::string readRest(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The address the fake xdg-open was called with, once it has run.
    std::optional<std::string> openedAddress(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Whether the fake xdg-open has been started at all (it notes that first).
    bool browserStarted() const;

    void signal(int number) const;

    // The exit status after the program ended, or nothing if it is still
    // running after `limit` (it is killed then).
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Standard error so far.
    std::string errors() const;

private:
    bool fillOut(std::chrono::steady_clock::time_point deadline);

    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string outBuffer_;
    bool outClosed_ = false;
    bool windowsLines_ = false;
};

}  // namespace velderhop::test
