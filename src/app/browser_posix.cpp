// Opening the browser on systems other than Windows.
#include "app/browser.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare this itself; it hands our environment on to the child.
extern char** environ;

namespace velderhop::app {

namespace {

// The code is a parameter because posix_spawn returns its error rather than setting errno.
Error systemError(const std::string& context, int code) { return Error(context + ": " + std::strerror(code)); }

// The first match in PATH order wins. An unset PATH counts as empty, which yields no candidates
// and so the "not found" error.
Result<std::string> findExecutable(std::string_view name) {
    const char* searchPath = std::getenv("PATH");
    for (const auto& candidate : executableCandidates(name, searchPath ? searchPath : "")) {
        struct stat info {};
        // The file type is tested as well because X_OK also succeeds on a directory that may be
        // searched.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return Error("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

// Collects the child's exit status so that it does not stay a zombie.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        // Only an interrupted wait is repeated; success or any other error ends the thread.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Owns both spawn objects for as long as posix_spawn needs them. Copying is disabled since two
// destructors would then destroy the same objects.
class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Our sockets are not close-on-exec: the browser must not inherit the listener.
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
        ::posix_spawnattr_init(&attributes_);
        // A process group of its own, so that Ctrl+C in our console does not
        // reach the browser; default signal handling, whatever we ignore.
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        // A child otherwise inherits the calling thread's blocked signals. This mask, like the
        // process group and the defaults below, takes effect only through its flag in setflags.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        // Caught signals return to their default on exec by themselves, but ignored ones stay
        // ignored unless listed here.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

Status openBrowser(const std::string& address) {
    auto program = findExecutable("xdg-open");
    if (!program) return program.error();

    const SpawnSettings settings;
    // argv needs writable char pointers, so these copies must live until posix_spawn returns. No
    // shell is involved in the launch, so the address arrives as one argument and needs no
    // quoting.
    std::string programArg = program.value();
    std::string addressArg = address;
    char* argv[] = {programArg.data(), addressArg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.value().c_str(), settings.actions(), settings.attributes(), argv, environ);
    if (rc != 0) return systemError("fork/exec " + program.value(), rc);
    // Reached only when a child exists, so `pid` is valid. Its exit status is discarded: a failure
    // inside xdg-open is not reported to the caller.
    reapInBackground(pid);
    return std::nullopt;
}

}  // namespace velderhop::app
