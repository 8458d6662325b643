/*
 * Starts and stops child processes, waits for their output, talks HTTP to a loopback port and
 * reads process figures from /proc. A spawned process is owned by one Child, whose pid_ is
 * positive only while the process has not been reaped; both running() and stop() can reap it and
 * then keep its exit text. Children write to files, and waitForLine watches such a file while
 * checking that the child still lives. The /proc readers take a bare PID and report a vanished
 * process through their return values.
 */
#include "processes.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "net.hpp"

extern char** environ;

namespace velderhop::bench {

namespace {

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

// The source is left with pid -1, so its destructor does not stop the process that has just
// changed hands.
Child::Child(Child&& other) noexcept
    : name_(std::move(other.name_)), pid_(std::exchange(other.pid_, -1)), exit_(std::move(other.exit_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is stopped before its PID is overwritten, so assigning over a live
        // child can block for about three seconds.
        if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(3));
        name_ = std::move(other.name_);
        pid_ = std::exchange(other.pid_, -1);
        exit_ = std::move(other.exit_);
    }
    return *this;
}

Child::~Child() {
    if (pid_ > 0) stop(SIGTERM, std::chrono::seconds(3));
}

bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running, and the PID itself means the child has
    // ended and is reaped by this very call.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_ = describeStatus(status);
        // After reaping, the system may give the number to another process, so it must not be
        // signalled or waited for again.
        pid_ = -1;
        return false;
    }
    return r == 0;
}

std::string Child::stop(int sig, std::chrono::milliseconds grace) {
    // A child that has already ended gets no signal; its recorded exit text is returned, also on
    // repeated calls.
    if (!running()) return exit_;
    // Until reaped, the PID stays ours: a zombie's PID is never reused.
    ::kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return exit_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait may block; only an interruption by a signal repeats
    // it. A 3000 ms grace period then gives "signal 9 (killed after 3000 ms)".
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = describeStatus(status) + " (killed after " + std::to_string(grace.count()) + " ms)";
    pid_ = -1;
    return exit_;
}

Child spawnChild(const std::string& name, const std::vector<std::string>& argv, const std::string& stdoutFile,
                 const std::string& stderrFile, const std::string& pathPrefix) {
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the execv call. The list needs at
    // least the program itself and must end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Stays empty without a prefix, and the child then inherits PATH unchanged. execv does not
    // search PATH, so the prefix affects only what the program itself looks up, and argv[0] has to
    // be a path.
    std::string path;
    if (!pathPrefix.empty()) {
        const char* old = std::getenv("PATH");
        path = pathPrefix + ":" + (old ? old : "/usr/bin:/bin");
    }

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + name + ": fork: " + errnoText(errno));
    // The child leaves this branch only through execv or _exit. _exit skips the exit handlers and
    // stream buffers copied from the parent, which would otherwise run or be written twice.
    if (pid == 0) {
        ::setpgid(0, 0);
        // Blocked and ignored signals survive execv. Without this reset, a child of a parent that
        // blocks SIGTERM would not react to stop() until the SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        // Append mode keeps what the file already holds and lets both outputs share one file
        // without overwriting each other.
        const int out = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
        ::execv(args[0], args.data());
        // Standard error already points at stderrFile, so the reason ends up there. The parent
        // gets a normal Child and learns of the failure later as "exit 127".
        const std::string why = "cannot run " + argv[0] + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] auto ignored = ::write(2, why.data(), why.size());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so it holds before the child runs
    return Child(name, pid);
}

std::optional<std::string> waitForLine(Child& child, const std::string& file, const std::string& prefix,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The file is read from the start on each pass, so lines written before the call count
        // too, and the first match wins.
        std::istringstream text(readFile(file));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // good() is false when getline stopped at the end of the file instead of a newline. A
            // half-written line such as "port 80" of "port 8080" is therefore left for the next
            // pass.
            if (line.rfind(prefix, 0) == 0 && text.good()) return line.substr(prefix.size());
        }
        if (!child.running() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& path, const std::string& body,
                      std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot open a TCP socket: " + errnoText(errno));
    // Closes the socket on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const auto addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + errnoText(errno));

    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t off = 0; off < request.size();) {
        // send may take only part of the request, hence the offset. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("cannot send the HTTP request: " + errnoText(errno));
        off += static_cast<std::size_t>(n);
    }

    // Read until the body named by Content-Length is complete, or EOF.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string reply;
    // npos means that no length is known; without a Content-Length header, the loop reads until
    // the peer closes the connection.
    std::size_t wanted = std::string::npos;
    for (;;) {
        const auto headerEnd = reply.find("\r\n\r\n");
        if (headerEnd != std::string::npos && wanted == std::string::npos) {
            std::string lower = reply.substr(0, headerEnd);
            // Header names are case-insensitive, so the search runs on a lower-case copy of equal
            // length.
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto cl = lower.find("\r\ncontent-length:");
            // 4 is the blank line's "\r\n\r\n" and 17 the length of the search text. With
            // headerEnd 60 and a Content-Length of 5, the reply is complete at 69 bytes.
            if (cl != std::string::npos) wanted = headerEnd + 4 + std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
        }
        if (wanted != std::string::npos && reply.size() >= wanted) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no complete HTTP reply within " + std::to_string(limit.count()) + " ms");
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    HttpReply out;
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12)
        throw std::runtime_error("not an HTTP reply: " + reply.substr(0, 80));
    // "HTTP/1.1 " has 9 characters, so the three status digits are at 9 to 11, which is why 12
    // bytes are the minimum.
    out.status = std::atoi(reply.c_str() + 9);
    const auto headerEnd = reply.find("\r\n\r\n");
    if (headerEnd != std::string::npos) out.body = reply.substr(headerEnd + 4);
    return out;
}

Memory readMemory(pid_t pid) {
    Memory m;
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // atol skips the blanks after the 6-character label and stops before the unit. If the
        // process is gone, the text is empty and the fields keep their defaults.
        if (line.rfind("VmHWM:", 0) == 0) m.peakKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) m.currentKiB = std::atol(line.c_str() + 6);
    }
    return m;
}

std::int64_t cpuTimeNs(pid_t pid) {
    std::error_code ec;
    std::int64_t total = 0;
    bool any = false;
    // Each thread has its own entry. Threads that have ended are no longer listed, so their time
    // drops out of the sum. With `ec`, a missing process gives an empty loop instead of an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = readFile((task.path() / "schedstat").string());
        if (stat.empty()) continue;
        // The first number in schedstat is the time spent on the CPU in nanoseconds; atoll stops
        // at the space after it.
        total += std::atoll(stat.c_str());
        any = true;
    }
    // -1 tells "nothing could be read" apart from a process that has used no time.
    return any ? total : -1;
}

bool resetPeakMemory(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    // On Linux, writing 5 sets the peak resident size back to the current one, so a later VmHWM
    // covers only what follows.
    out << "5\n";
    // The write reaches the kernel here, so a refusal shows in the stream state returned below.
    out.flush();
    return static_cast<bool>(out);
}

pid_t firstChildOf(pid_t pid) {
    const std::string children = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    // Only children started by the main thread are listed, separated by spaces: "4321 4330" gives
    // 4321, and an empty list gives 0 and so -1.
    const long child = std::atol(children.c_str());
    return child > 0 ? static_cast<pid_t>(child) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copies until the end of the file without asking for its size, which /proc reports as 0. A
    // file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, bool executable) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because buffered text may fail to be written only at this point.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    if (executable) ::chmod(path.c_str(), 0755);
}

}  // namespace velderhop::bench
