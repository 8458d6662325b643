#include "e2e/running_program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand because POSIX leaves this declaration to the program.
extern char** environ;

namespace velderhop::test {

namespace {

using Clock = std::chrono::steady_clock;

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // mode changes and before a script is run.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment with `dir` first on PATH.
std::vector<std::string> environmentWithPath(const std::string& dir) {
    std::vector<std::string> env;
    std::string path = "PATH=" + dir;
    for (char** e = environ; *e; ++e) {
        // Comparing the "=" too keeps names such as PATHEXT out. With dir /tmp/x, "PATH=/usr/bin"
        // becomes "PATH=/tmp/x:/usr/bin".
        if (std::strncmp(*e, "PATH=", 5) == 0)
            path += ":" + std::string(*e + 5);
        else
            env.emplace_back(*e);
    }
    env.push_back(path);
    return env;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) {
    // An array rather than a pointer to a literal, since mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/velderhop-e2e-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Written to a temporary name and renamed, so a reader never sees half an address.
    writeFile(dir_ + "/xdg-open",
              "#!/bin/sh\n: > '" + dir_ + "/started'\nprintf '%s' \"$1\" > '" + dir_ + "/opened.tmp' && mv '" + dir_ +
                  "/opened.tmp' '" + dir_ + "/opened'\n",
              0755);

    int outPipe[2];
    if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    // The child carries these out in order, so the write end is duplicated onto standard output
    // before both pipe ends are closed. With standard error in a file, the child never blocks on
    // errors nobody has read yet.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    ::posix_spawn_file_actions_addclose(&actions, outPipe[1]);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ + "/stderr").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // envp points into these strings, so env must stay unchanged until the spawn; the same holds
    // for args and argv.
    std::vector<std::string> env = environmentWithPath(dir_);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // VELDERHOP_E2E_PROGRAM and VELDERHOP_E2E_LAUNCHER run the same tests
    // against another build, such as velderhop.exe under scripts/wine-run.
    std::string program = VELDERHOP_BINARY;
    if (const char* other = std::getenv("VELDERHOP_E2E_PROGRAM"); other && *other) program = other;
    std::vector<std::string> args;
    // The launcher becomes the file to execute and the program its first argument. It also turns
    // on the line-ending conversion in fillOut().
    if (const char* launcher = std::getenv("VELDERHOP_E2E_LAUNCHER"); launcher && *launcher) {
        args.emplace_back(launcher);
        windowsLines_ = true;
    }
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Returns the error number instead of setting errno, hence strerror(rc) below. The parent then
    // closes its own write end; otherwise reading would never reach end of file after the child
    // exits.
    const int rc = ::posix_spawn(&pid_, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    out_ = outPipe[0];
    if (rc != 0) throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(rc));
}

RunningProgram::~RunningProgram() {
    // Skipped once waitForExit() has collected the child. The waitpid after the kill keeps it from
    // staying a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    // Names each file the directory may hold, because rmdir fails on one that is not empty; a new
    // file there needs an entry here.
    for (const char* name : {"/xdg-open", "/started", "/opened", "/opened.tmp", "/stderr"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
}

// Makes one read and returns true only if it added bytes. False means the deadline passed, the
// output ended or a call failed.
bool RunningProgram::fillOut(Clock::time_point deadline) {
    if (outClosed_) return false;
    // Rounds down to whole milliseconds, so 0.4 ms left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watch{out_, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const auto n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
        outClosed_ = true;
        return false;
    }
    // Searching the whole buffer, not just the new chunk, joins a "\r" that ended one read with
    // the "\n" that starts the next.
    outBuffer_.append(chunk, static_cast<std::size_t>(n));
    // A Windows program ends its lines in "\r\n": read them as "\n".
    if (windowsLines_)
        for (auto at = outBuffer_.find("\r\n"); at != std::string::npos; at = outBuffer_.find("\r\n", at))
            outBuffer_.erase(at, 1);
    return true;
}

// Serves buffered text first: "a\nb" gives "a" and keeps "b". When nothing complete arrives, the
// partial line stays buffered for a later call.
std::optional<std::string> RunningProgram::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t end;
    while ((end = outBuffer_.find('\n')) == std::string::npos)
        if (!fillOut(deadline)) return std::nullopt;
    std::string line = outBuffer_.substr(0, end);
    outBuffer_.erase(0, end + 1);
    return line;
}

// Returns what has arrived by end of output or by the limit, without telling which came first.
std::string RunningProgram::readRest(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (fillOut(deadline)) {
    }
    return std::exchange(outBuffer_, {});
}

std::optional<std::string> RunningProgram::openedAddress(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    const std::string path = dir_ + "/opened";
    // The file is looked for before the clock, so even a zero limit gets one look. Its rename into
    // place means that once it exists it is complete.
    while (::access(path.c_str(), F_OK) != 0) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return readFile(path);
}

bool RunningProgram::browserStarted() const { return ::access((dir_ + "/started").c_str(), F_OK) == 0; }

// Needs a child not yet collected, as pid_ is -1 afterwards.
void RunningProgram::signal(int number) const { ::kill(pid_, number); }

// Polls without blocking. Nothing is returned at the limit, and the child runs on, so a later call
// can wait again.
std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Follows the shell's convention: a child ended by SIGKILL, 9, gives 137.
            return 128 + WTERMSIG(status);
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Rereads the file at each call, so a running program's errors can be seen as far as they are
// written.
std::string RunningProgram::errors() const { return readFile(dir_ + "/stderr"); }

}  // namespace velderhop::test
