// The relay benchmark: the same load three ways, straight to a pong+echo
// remote, through nginx's UDP stream proxy and through the program, and one
// table with the program's ratios and its targets. Scenario e sends it
// through the program's NetherNet connections too, against its RakNet
// sessions: the remote then also serves NetherNet's HTTP signaling, here.
//
//   velderhop-bench-relay --velderhop PATH --remote PATH [options]   (--help)
//
// Traffic goes to 127.0.0.1 only. Everything started here is stopped by its
// PID: the program with SIGINT, nginx (master) with SIGTERM, the remote with
// SIGINT. Exit status: 0 every target met, 1 a target missed, 2 set-up failed.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net.hpp"
#include "nethernet_consoles.hpp"
#include "processes.hpp"
#include "relay/relay_config.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "support/fake_signaling_server.hpp"
#include "support/nethernet_samples.hpp"

using namespace velderhop::bench;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The number is also spelled out in the usage text, in startVelderhop's messages and in the
// comment on requirePortFree, so a change here has to be carried there by hand.
constexpr std::uint16_t lanPort = 19132;
constexpr std::uint16_t netherNetPort = 7551;
// Compared with the peak in MiB by the memory row of runScenarios. The row's target text "< 120
// MiB" is a separate literal and must be changed together with this value.
constexpr double rssLimitMiB = 120;
// The program's caps: sessions in all, and pongs a second from the LAN port.
constexpr int programSessions = static_cast<int>(velderhop::relay::maxSessions);
// Taken from the program's own header so that the check of scenario d follows the program. The
// target text of that row is a literal, though: at a cap of 2,000 the two shares below give 0.9 x
// 2,000 = 1,800 and 1.05 x 2,000 = 2,100, the range it prints.
constexpr double programPongsPerSecond = static_cast<double>(velderhop::relay::pongsPerSecond);
// Scenario d is on target when the pong rate sits between these shares of the cap.
constexpr double pongCapLow = 0.9, pongCapHigh = 1.05;
// Scenario e's targets, against the program's RakNet sessions measured in the
// same repetitions: NetherNet's CPU per round trip at most this share of
// theirs, and its rate at least this share (the run-to-run spread of the two
// paths' ratio on a shared 2-CPU machine; docs/benchmarks.md).
constexpr double netherNetCpuMargin = 1.10, netherNetRateFloor = 0.90;
// Time for scenario e's consoles to get their connections answered: the
// program waits for a pause in each console's candidates, then for the
// remote's answer.
constexpr int netherNetConnectMs = 10'000;
// /v1/join of the remote's NetherNet signaling; its RakNet pong describes it too.
constexpr const char* joinBody =
    R"({"name":"Bench","protocol":712,"version":"1.21.0","level":"Bench","players":0,"maxPlayers":100,"gameType":0})";

// Each scenario's consoles take addresses from a block of their own (see
// consoleAddress), a fresh set in each repetition and the same in every mode:
// one console per address, like a household, whatever the program's limits
// per address.
constexpr int pingAddresses = 0, latencyAddresses = 10'000, flowAddresses = 20'000, netherNetAddresses = 30'000,
              arrivalAddresses = 40'000;

// The initial values are the full run, and parseOptions overwrites what the command line names.
// The modes array has the order of modeNames, the same index that targets, unavailable and busyPid
// in Setup use. The usage text repeats several of these defaults, so keep both in step.
struct Options {
    std::string velderhop;
    std::string remote;
    std::string nginx = "/usr/sbin/nginx";
    std::string streamModule;
    std::string markdown;
    std::array<bool, 3> modes{true, true, true};
    std::string scenarios = "abcde";
    int repeat = 3;
    int latencyWarmup = 2000;
    int latencyRounds = 20000;
    std::size_t payloadBytes = 200;
    // Scenarios b and e both use this count, and every repetition takes that many new addresses.
    // In the program that means new sessions: 3 repetitions of b with 8 consoles use 24 of its
    // session cap.
    int flowConsoles = 8;
    // Above the pong cap over the per-address rate (2,000 / 20).
    int pingConsoles = 128;
    int window = 32;
    int warmupMs = 500;
    int durationMs = 5000;
    // Scenario e measures three paths a repetition: shorter, to keep it near 30 s.
    int netherNetDurationMs = 2000;
    // An upper wish, not a promise: runScenarios lowers it to the sessions that the earlier
    // scenarios leave free, and adds a note when it does.
    int arrivals = 250;
    int arrivalRate = 1000;
    int datagramsEach = 4;
    int graceMs = 3000;
    int startLimitSeconds = 15;
    bool keepTemp = false;
};

const char* usage =
    "usage: velderhop-bench-relay --velderhop PATH --remote PATH [options]\n"
    "  --nginx PATH            nginx binary (default /usr/sbin/nginx)\n"
    "  --stream-module PATH    ngx_stream_module.so (default: found under /usr/lib/nginx/modules\n"
    "                          or /usr/share/nginx/modules-available)\n"
    "  --modes LIST            comma list of direct,nginx,velderhop (default all three)\n"
    "  --scenarios LETTERS     which of a, b, c, d, e to run (default abcde)\n"
    "  --repeat N              repetitions of scenarios a, b, d, e; the median is reported (default 3)\n"
    "  --rounds N              recorded round trips of scenario a (default 20000, after 2000 warm-up)\n"
    "  --duration MS           measured time of scenarios b and d (default 5000, after 500 warm-up;\n"
    "                          scenario e: 2000 per path)\n"
    "  --consoles N            consoles of scenario c (default 250, arriving at 1000/s; fewer\n"
    "                          when the sessions of a and b leave less of the program's 256)\n"
    "  --ping-consoles N       consoles of scenario d (default 128)\n"
    "  --markdown FILE         also write the table as Markdown\n"
    "  --keep-temp             keep the temporary folder (configs and logs)\n"
    "  --quick                 short run for checking the set-up (1 repetition, 2000 rounds, 1 s)\n"
    "UDP 19132 and, with scenario e, UDP 7551 must be free: the program binds them.\n";

// Accepts a whole decimal number from low to high, both included. Text without digits fails
// because end stays at the start, and "5x" fails because end stops at the x. A number too large
// for long is clamped by strtol to the limit of long, which the range check then refuses. The cast
// is lossless because the bounds are ints.
int intArg(const char* text, const char* what, int low, int high) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high)
        throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    return static_cast<int>(v);
}

// Reads the arguments once from left to right, so a later one wins: "--quick --duration 3000"
// measures 3000 ms, while "--duration 3000 --quick" measures 1000 ms. Bad input throws
// std::invalid_argument, which main turns into the message, the usage text and exit status 2.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop's own
        // increment then steps past the value. Call it once per option, since a second call would
        // swallow the next argument.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--velderhop") o.velderhop = value();
        else if (arg == "--remote") o.remote = value();
        else if (arg == "--nginx") o.nginx = value();
        else if (arg == "--stream-module") o.streamModule = value();
        else if (arg == "--markdown") o.markdown = value();
        else if (arg == "--scenarios") {
            // A set of letters, not an order: runScenarios looks up each letter by itself and runs
            // d, a, b, e and c in its fixed sequence. "ca" and "ac" are the same request.
            o.scenarios = value();
            if (o.scenarios.empty() || o.scenarios.find_first_not_of("abcde") != std::string::npos)
                throw std::invalid_argument("--scenarios takes letters of abcde");
        } else if (arg == "--repeat") o.repeat = intArg(value(), "repeat", 1, 20);
        else if (arg == "--rounds") o.latencyRounds = intArg(value(), "rounds", 100, 1'000'000);
        else if (arg == "--duration") o.durationMs = intArg(value(), "duration", 200, 60'000);
        else if (arg == "--consoles") o.arrivals = intArg(value(), "consoles", 1, 10'000);
        else if (arg == "--ping-consoles") o.pingConsoles = intArg(value(), "ping-consoles", 1, 500);
        else if (arg == "--keep-temp") o.keepTemp = true;
        else if (arg == "--quick") {
            o.repeat = 1;
            o.latencyWarmup = 500;
            o.latencyRounds = 2000;
            o.durationMs = 1000;
            o.netherNetDurationMs = 1000;
        } else if (arg == "--modes") {
            // The list replaces the default of all three, so the flags are cleared first.
            // "direct,nginx" ends as {true, true, false}.
            o.modes = {false, false, false};
            std::stringstream list(value());
            for (std::string m; std::getline(list, m, ',');) {
                const auto it = std::find(modeNames.begin(), modeNames.end(), m);
                if (it == modeNames.end()) throw std::invalid_argument("unknown mode: " + m);
                // The position in modeNames is the mode's number in every per-mode array.
                o.modes[static_cast<std::size_t>(it - modeNames.begin())] = true;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown argument: " + arg);
        }
    }
    // Checked after the loop because the options may come in any order. The remote is needed even
    // when the direct mode is off, as nginx and the program both relay to it. The program's path
    // is needed only when its mode is on.
    if (o.remote.empty()) throw std::invalid_argument("--remote is required");
    if (o.modes[Velderhop] && o.velderhop.empty()) throw std::invalid_argument("--velderhop is required");
    return o;
}

// Goes to stderr, which leaves stdout to the final report, so that the table can be redirected on
// its own.
void progress(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Passes three doubles whatever the format uses, and printf ignores the surplus ones. Formats
// therefore need %f style fields for counts too ("%.0f"), with at most three of them, and the text
// is cut at 255 characters.
std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string tail(const std::string& text, std::size_t lines) {
    std::size_t pos = text.size();
    for (std::size_t n = 0; n <= lines && pos > 0; ++n) pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

// Fails with a clear message when a UDP port that the program binds (19132,
// and 7551 for NetherNet) is taken.
void requirePortFree(std::uint16_t port) {
    // The probe binds the wildcard address, as the program will, so a holder on any single IPv4
    // address of the machine shows up too. No address reuse option is set, because that could let
    // the bind succeed beside another socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // Saved at once, since the close below may change errno. The socket is closed before the
    // throw, so neither outcome keeps the port taken when the program comes to bind it.
    const int code = errno;
    ::close(fd);
    const std::string p = std::to_string(port);
    if (rc != 0)
        throw std::runtime_error("UDP port " + p + " is not free (" + errnoText(code) +
                                 "). The benchmark starts velderhop, which binds 0.0.0.0:" + p +
                                 "; stop whatever holds it (see `ss -uanp 'sport = :" + p +
                                 "'`) and run again, or run in a network namespace of its own (scripts/in-netns).");
}

// Port 0 leaves the choice to the kernel. The number has to be read while the socket is still
// open, and the socket has to be closed before nginx can listen on that port.
std::uint16_t freeUdpPort() {
    const int fd = openUdp(loopback(0), 0);
    const auto port = localPort(fd);
    ::close(fd);
    return port;
}

// Looks in the fixed places first and then follows Debian's configuration snippet. A path is
// returned only if the file exists, and finding none throws, which main records as the reason why
// the nginx column is empty.
std::string findStreamModule() {
    for (const char* p : {"/usr/lib/nginx/modules/ngx_stream_module.so", "/usr/share/nginx/modules/ngx_stream_module.so"})
        if (fs::exists(p)) return p;
    // Debian names the module in a load_module line relative to nginx's prefix.
    const std::string conf = readFile("/usr/share/nginx/modules-available/mod-stream.conf");
    const auto at = conf.find("load_module ");
    if (at != std::string::npos) {
        // "load_module " has 12 characters, so the path starts at at + 12 and ends before the
        // semicolon. "load_module modules/ngx_stream_module.so;" yields
        // "modules/ngx_stream_module.so", which the next line makes absolute under
        // /usr/share/nginx/.
        std::string path = conf.substr(at + 12, conf.find(';', at) - at - 12);
        if (!path.empty() && path[0] != '/') path = "/usr/share/nginx/" + path;
        if (fs::exists(path)) return path;
    }
    throw std::runtime_error(
        "nginx's stream module was not found (install libnginx-mod-stream, or pass --stream-module PATH)");
}

std::string nginxConfig(const std::string& module, const std::string& dir, std::uint16_t listen, std::uint16_t remote,
                        int connections) {
    // Two settings here are needed by the measurement. "daemon off" keeps the master as the
    // process that was spawned, so its PID can be used to stop it and to find its child. One
    // worker means that a single process does the relaying, so its CPU time and memory stand for
    // nginx as a whole.
    std::ostringstream c;
    c << "# Written by velderhop-bench-relay: a plain UDP proxy to the benchmark's remote.\n"
      << "load_module " << module << ";\n"
      << "daemon off;\n"
      << "worker_processes 1;\n"
      << "worker_rlimit_nofile " << connections * 2 << ";\n"
      << "worker_shutdown_timeout 1s;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log warn;\n"
      << "events {\n    worker_connections " << connections << ";\n}\n"
      << "stream {\n"
      << "    server {\n"
      << "        listen 127.0.0.1:" << listen << " udp reuseport rcvbuf=4m sndbuf=4m;\n"
      << "        proxy_pass 127.0.0.1:" << remote << ";\n"
      << "        proxy_timeout 30s;\n"
      << "    }\n"
      << "}\n";
    return c.str();
}

// Takes its own copy because it sorts. An even count averages the middle two: {9, 1, 4, 2} sorts
// to {1, 2, 4, 9} and gives 3. An empty list gives 0, but medians and carrierRows do not call it
// with one, so that a missing measurement is not shown as zero.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Called at the start of the run for the progress output and again for the report's notes, so the
// load average in the two can differ.
std::string machineLine() {
    utsname u{};
    ::uname(&u);
    std::string cpu = "unknown CPU";
    std::istringstream info(readFile("/proc/cpuinfo"));
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            // The line reads "model name", a tab, a colon, a space and the name, so the name
            // starts two characters after the colon. Kernels for some processors print no such
            // line, and then "unknown CPU" stays.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    // The first field of /proc/loadavg is the average over the last minute. The cut at the first
    // space keeps just that one.
    const std::string load = readFile("/proc/loadavg");
    return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, Linux " + u.release +
           ", load average " + load.substr(0, load.find(' '));
}

// Counts occurrences of the needle, resuming one character after each hit. The result equals the
// number of lines as long as a line holds the needle once, as with the log phrases that main
// passes.
int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// What the start functions fill in and the scenarios read. The arrays are indexed by mode. An
// empty target makes eachMode skip that mode, whether it was not asked for or failed to start;
// only a failure also leaves a text in unavailable. It lives in main until the processes have been
// stopped.
struct Setup {
    fs::path temp;
    std::array<std::optional<sockaddr_in>, 3> targets;
    std::array<std::string, 3> unavailable;  // why a column is missing
    Child remote, nginx, velderhop;
    // The process whose CPU time is charged to the mode: the remote itself for direct, the worker
    // rather than the master for nginx, and the program for its own mode.
    std::array<pid_t, 3> busyPid{-1, -1, -1};
    std::uint16_t controlPort = 0;
    // Scenario e: the remote's NetherNet signaling, and the program's
    // NetherNet discovery port once the program runs its NetherNet side.
    std::unique_ptr<velderhop::test::FakeSignalingServer> signaling;
    // Set by main only when both the signaling server and the program have started.
    // compareCarriers dereferences it, relying on runScenarios to have filled netherNetUnavailable
    // whenever it is empty.
    std::optional<sockaddr_in> netherNet;
    // Besides being the text for the report, a non-empty value works as a switch: compareCarriers
    // then skips the NetherNet turns. The first reason found is the one that stays.
    std::string netherNetUnavailable;
};

// Runs before the other start functions, which need the remote's port. An exception from here ends
// the whole run, because main does not catch it separately as it does for nginx and the program:
// without the remote there is nothing to measure.
void startRemote(const Options& o, Setup& s) {
    const auto out = (s.temp / "remote.out").string();
    s.remote = spawnChild("remote", {o.remote, "--lifetime", "1800"}, out, (s.temp / "remote.err").string());
    const auto port = waitForLine(s.remote, out, "port ", milliseconds(5000));
    if (!port) throw std::runtime_error("the remote did not start: " + readFile((s.temp / "remote.err").string()));
    const auto addr = loopback(static_cast<std::uint16_t>(std::stoi(*port)));
    if (auto why = checkTarget(addr, 3000); !why.empty()) throw std::runtime_error("the remote does not answer: " + why);
    // The target is published last, after the remote has both printed its port and answered a
    // check, so a target that is set has been seen working.
    s.targets[Direct] = addr;
    s.busyPid[Direct] = s.remote.pid();
    progress("remote: 127.0.0.1:" + *port + " (pid " + std::to_string(s.remote.pid()) + ")");
}

// Picks a port, writes the configuration, starts nginx and proves the path through it to the
// remote. On failure it stops nginx and throws with the logs in the message; the target stays
// empty, and main goes on with the other modes.
void startNginx(const Options& o, Setup& s, std::uint16_t remotePort) {
    const auto module = o.streamModule.empty() ? findStreamModule() : o.streamModule;
    const fs::path dir = s.temp / "nginx";
    fs::create_directories(dir);
    const auto port = freeUdpPort();
    const auto conf = (dir / "nginx.conf").string();
    // Room for connections grows with scenario c but has a floor: 250 consoles give 250 x 2 + 1024
    // = 1524, so 4096 is used, while 10,000 consoles give 21,024. The file limit in the
    // configuration is twice this number.
    writeFile(conf, nginxConfig(module, dir.string(), port, remotePort, std::max(4096, o.arrivals * 2 + 1024)));
    const auto log = (dir / "error.log").string();
    s.nginx = spawnChild("nginx", {o.nginx, "-p", dir.string() + "/", "-c", conf, "-e", log},
                         (dir / "stdout.log").string(), (dir / "stderr.log").string());
    const auto addr = loopback(port);
    if (auto why = checkTarget(addr, 5000); !why.empty()) {
        s.nginx.stop(SIGTERM, milliseconds(3000));
        throw std::runtime_error("nginx does not relay: " + why + "\n" + tail(readFile(log), 10) +
                                 readFile((dir / "stderr.log").string()));
    }
    s.targets[Nginx] = addr;
    // Read after the check has succeeded: an answer came through, so the worker exists by now.
    // Charging the master instead would show almost no CPU time, as it does not handle the
    // datagrams.
    s.busyPid[Nginx] = firstChildOf(s.nginx.pid());
    progress("nginx: 127.0.0.1:" + std::to_string(port) + " -> 127.0.0.1:" + std::to_string(remotePort) + " (pid " +
             std::to_string(s.nginx.pid()) + ", worker " + std::to_string(firstChildOf(s.nginx.pid())) + ")");
}

// The remote's NetherNet side: HTTP signaling on the TCP port of the number
// of its UDP port (the program probes both at the one host:port), answering
// every offer with the remote's echo address as its candidate. Its thread
// only works while connections are set up, outside the measured spans.
void startSignaling(Setup& s, std::uint16_t remotePort) {
    using velderhop::test::FakeSignalingServer;
    try {
        // UDP and TCP ports are separate, so the number the remote holds for UDP may be taken for
        // TCP by another process. The failure is reworded with the port and passed on; main then
        // leaves out NetherNet alone.
        s.signaling = std::make_unique<FakeSignalingServer>(std::nullopt, remotePort);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot serve NetherNet signaling on TCP 127.0.0.1:" + std::to_string(remotePort) +
                                 ": " + e.what());
    }
    // Both replies have to be in place before startVelderhop runs, because the program may ask for
    // them as soon as it is told to start relaying to this host and port.
    FakeSignalingServer::Reply join;
    join.body = joinBody;
    s.signaling->setJoinReply(join);
    FakeSignalingServer::Reply answer;
    answer.contentType = "application/sdp";
    answer.body = velderhop::test::remoteAnswer(remotePort);
    s.signaling->setOfferReply(answer);
    progress("NetherNet signaling: http://127.0.0.1:" + std::to_string(remotePort));
}

// Starts the program as a user would: wait for its control page, tell it over HTTP which remote to
// relay to, then check that a console on the LAN port gets answers. Each failing step stops the
// program again and throws with what it printed. The target is set only at the end.
void startVelderhop(const Options& o, Setup& s, std::uint16_t remotePort) {
    if (!fs::exists(o.velderhop)) throw std::runtime_error("no program at " + o.velderhop + " (not built yet?)");
    // A no-op xdg-open first on PATH: no browser opens.
    const fs::path bin = s.temp / "bin";
    fs::create_directories(bin);
    // The last argument makes the script executable. Its folder is handed to spawnChild below for
    // the program's PATH.
    writeFile((bin / "xdg-open").string(), "#!/bin/sh\nexit 0\n", true);

    const auto out = (s.temp / "velderhop.out").string();
    const auto err = (s.temp / "velderhop.err").string();
    s.velderhop = spawnChild("velderhop", {o.velderhop}, out, err, bin.string());
    // The text searched for ends right before the port number, so what comes back can go straight
    // to stoi. No port is assumed, since the line says which one the control page uses.
    const auto page = waitForLine(s.velderhop, out, "Control page: http://127.0.0.1:", milliseconds(10000));
    if (!page) {
        s.velderhop.stop(SIGINT, milliseconds(3000));
        throw std::runtime_error("velderhop printed no control page line (" + s.velderhop.exitText() + "):\n" +
                                 readFile(out) + readFile(err));
    }
    s.controlPort = static_cast<std::uint16_t>(std::stoi(*page));

    const std::string body = "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(remotePort) +
                             ",\"motd\":\"Bench LAN\",\"subMotd\":\"Relay benchmark\"}";
    HttpReply reply;
    try {
        reply = httpRequest(s.controlPort, "POST", "/api/start", body, milliseconds(10000));
    } catch (const std::exception& e) {
        s.velderhop.stop(SIGINT, milliseconds(5000));
        throw std::runtime_error(std::string("POST /api/start failed: ") + e.what());
    }
    // Both conditions are needed, as a refused start could still come with status 200. The search
    // expects compact JSON, without a space after the colon.
    if (reply.status != 200 || reply.body.find("\"ok\":true") == std::string::npos) {
        s.velderhop.stop(SIGINT, milliseconds(5000));
        throw std::runtime_error("POST /api/start answered " + std::to_string(reply.status) + ": " + reply.body);
    }
    const auto addr = loopback(lanPort);
    // This check is a console of its own to the program and holds one of its sessions afterwards.
    // It is the 1 in sessionsBeforeE.
    if (auto why = checkTarget(addr, 5000); !why.empty()) {
        s.velderhop.stop(SIGINT, milliseconds(5000));
        throw std::runtime_error("velderhop does not relay on 127.0.0.1:19132: " + why + "\n" + tail(readFile(err), 10));
    }
    s.targets[Velderhop] = addr;
    s.busyPid[Velderhop] = s.velderhop.pid();
    progress("velderhop: control 127.0.0.1:" + std::to_string(s.controlPort) + ", LAN 127.0.0.1:19132 (pid " +
             std::to_string(s.velderhop.pid()) + ")");
}

// One measurement with the CPU time that the process answering on the target
// address spent meanwhile (the remote, nginx's worker or the program).
template <class Result>
struct Sample {
    Result result;
    // In nanoseconds, and -1 when the time could not be read before or after the measurement.
    double cpuNs = -1;
    double pathCpuNs = 0;  // load generator + remote + proxy
    double wallNs = 0;
};

// Runs `measure` once on mode `m`'s path, with the CPU time of the process
// answering on the target and of the whole path: the load generator, the
// remote and the proxy between.
template <class Result>
Sample<Result> measureOn(const Setup& s, int m, const std::string& label,
                         const std::function<Result()>& measure,
                         const std::function<std::string(const Result&)>& describe) {
    // The direct mode adds nothing more: its answering process is the remote, which is already in
    // the list and would be counted twice.
    std::vector<pid_t> path{::getpid(), s.remote.pid()};
    if (m != Direct) path.push_back(s.busyPid[m]);
    const auto pathCpu = [&] {
        std::int64_t total = 0;
        // A negative reading means no value and counts as 0, so one unreadable process does not
        // pull the sum down.
        for (auto pid : path) total += std::max<std::int64_t>(0, cpuTimeNs(pid));
        return total;
    };
    // The wall clock is read last before the measurement and first after it, so reading the CPU
    // times is not part of the wall time. All three spans cover the whole of measure(), including
    // a warm-up that it runs itself.
    const std::int64_t cpu0 = cpuTimeNs(s.busyPid[m]);
    const std::int64_t all0 = pathCpu();
    const std::int64_t wall0 = nowNs();
    Sample<Result> sample{measure()};
    sample.wallNs = static_cast<double>(nowNs() - wall0);
    const std::int64_t cpu1 = cpuTimeNs(s.busyPid[m]);
    sample.pathCpuNs = static_cast<double>(pathCpu() - all0);
    // Keeps the -1 when the first reading failed or the second is lower, for example because the
    // process ended meanwhile.
    if (cpu0 >= 0 && cpu1 >= cpu0) sample.cpuNs = static_cast<double>(cpu1 - cpu0);
    // CPU time over wall time: 3 s of CPU in a span of 6 s prints as 50%. The whole path adds up
    // several processes and may go above 100%.
    progress(label + ": " + describe(sample.result) +
             fmt(", cpu %.0f%% (whole path %.0f%%)", sample.cpuNs / sample.wallNs * 100,
                 sample.pathCpuNs / sample.wallNs * 100));
    return sample;
}

// Runs `measure` for every available mode, `repeat` times, modes interleaved
// so that drift on a shared machine hits all three alike.
template <class Result>
std::array<std::vector<Sample<Result>>, 3> eachMode(const Setup& s, int repeat, const std::string& label,
                                                    const std::function<Result(const sockaddr_in&, int)>& measure,
                                                    const std::function<std::string(const Result&)>& describe) {
    std::array<std::vector<Sample<Result>>, 3> results;
    // A repeat of 0 leaves all lists empty, which is how runScenarios skips a scenario. The
    // interrupt flag is tested between measurements, so the samples already taken are returned.
    for (int r = 0; r < repeat && !interrupted(); ++r)
        for (int m = 0; m < 3 && !interrupted(); ++m) {
            if (!s.targets[m]) continue;
            // The repetition number goes on to measure, which derives its console addresses from
            // it. All modes of one repetition get the same number and so the same addresses.
            results[m].push_back(measureOn<Result>(
                s, m, label + " " + modeNames[m] + " #" + std::to_string(r + 1),
                [&] { return measure(*s.targets[m], r); }, describe));
        }
    return results;
}

// The paths of scenario e: the remote itself, and the program's RakNet
// sessions and NetherNet connections.
enum Carrier { DirectPath = 0, RakNetSession = 1, NetherNetConnection = 2 };
// In the order of Carrier, whose values index both this and the results of compareCarriers.
constexpr std::array<const char*, 3> carrierNames = {"direct", "RakNet session", "NetherNet connection"};

// Scenario e: the load of b through the program's NetherNet connections and
// through its RakNet sessions (and straight to the remote), paths
// interleaved, the program's two in turns first. Each repetition's consoles
// open fresh connections and give them up after the measurement.
std::array<std::vector<Sample<FlowResult>>, 3> compareCarriers(const Options& o, Setup& s, int repeat) {
    std::array<std::vector<Sample<FlowResult>>, 3> results;
    const auto describe = [](const FlowResult& r) {
        return fmt("%.0f/s (lost %.0f, invalid %.0f)", r.perSecond, double(r.lost), double(r.invalid));
    };
    for (int r = 0; r < repeat && !interrupted(); ++r) {
        // The three paths of one repetition share these addresses. With 8 consoles, the third
        // repetition (r = 2) uses 30,016 to 30,023.
        const int first = netherNetAddresses + r * o.flowConsoles;
        const auto flow = [&](const std::vector<sockaddr_in>& targets) {
            return measureFlow(targets, first, o.window, Payload::Echo, o.payloadBytes, o.warmupMs,
                               o.netherNetDurationMs);
        };
        const auto label = [&](Carrier c) {
            return "[e] " + std::string(carrierNames[c]) + " #" + std::to_string(r + 1);
        };
        // One entry per console, all with the same address, because the program's RakNet side
        // listens on one port. The NetherNet consoles below bring a list of addresses of their own
        // instead.
        const std::vector<sockaddr_in> viaRakNet(static_cast<std::size_t>(o.flowConsoles), *s.targets[Velderhop]);
        if (s.targets[Direct]) {
            const std::vector<sockaddr_in> direct(static_cast<std::size_t>(o.flowConsoles), *s.targets[Direct]);
            results[DirectPath].push_back(
                measureOn<FlowResult>(s, Direct, label(DirectPath), [&] { return flow(direct); }, describe));
        }
        for (int turn = 0; turn < 2 && !interrupted(); ++turn) {
            // Swaps the order from one repetition to the next: r = 0 runs RakNet and then
            // NetherNet, r = 1 NetherNet and then RakNet. A lasting advantage for the path that
            // runs first would otherwise end up in the ratio.
            if ((turn + r) % 2 == 0) {
                results[RakNetSession].push_back(measureOn<FlowResult>(s, Velderhop, label(RakNetSession),
                                                                       [&] { return flow(viaRakNet); }, describe));
                continue;
            }
            // Also guards the dereference of netherNet below, which is empty only when this text
            // is set.
            if (!s.netherNetUnavailable.empty()) continue;
            try {
                // Set up before measureOn takes its first readings, so the cost of connecting is
                // not charged to the path. The object must outlive the measurement, which sends to
                // its addresses, and it goes away at the end of the try block.
                const NetherNetConsoles consoles(*s.netherNet, first, o.flowConsoles, netherNetConnectMs);
                results[NetherNetConnection].push_back(measureOn<FlowResult>(
                    s, Velderhop, label(NetherNetConnection), [&] { return flow(consoles.candidates()); }, describe));
            } catch (const std::exception& e) {
                // Ends the NetherNet turns for the rest of the run, while the RakNet turns
                // continue. Samples from earlier repetitions remain and are still reported.
                s.netherNetUnavailable = e.what();
                progress(std::string("[e] NetherNet connections failed: ") + e.what());
            }
        }
    }
    return results;
}

template <class Result>
std::array<std::optional<double>, 3> medians(const std::array<std::vector<Sample<Result>>, 3>& results,
                                             const std::function<double(const Sample<Result>&)>& pick) {
    // A mode without samples stays empty instead of becoming 0, so the table and the checks can
    // tell "not measured" from a real zero.
    std::array<std::optional<double>, 3> out;
    for (int m = 0; m < 3; ++m) {
        if (results[m].empty()) continue;
        std::vector<double> v;
        for (const auto& r : results[m]) v.push_back(pick(r));
        out[m] = median(v);
    }
    return out;
}

// Gives no verdict unless both the program and nginx were measured. The rule receives the
// program's value first and nginx's second, which matters for rules such as "at least twice".
std::optional<bool> check(const std::array<std::optional<double>, 3>& v, const std::function<bool(double, double)>& rule) {
    if (!v[Velderhop] || !v[Nginx]) return std::nullopt;
    return rule(*v[Velderhop], *v[Nginx]);
}

Report runScenarios(const Options& o, Setup& s) {
    Report report;
    // Turns an unselected scenario into 0 repetitions, so the calls below need no branches of
    // their own. With n = 1 it doubles as the test of whether a scenario was asked for.
    const auto reps = [&](char scenario, int n) { return o.scenarios.find(scenario) == std::string::npos ? 0 : n; };

    // (d) first: it makes no sessions in the program.
    auto pongs = eachMode<FlowResult>(
        s, reps('d', o.repeat), "[d] pongs/s",
        [&](const sockaddr_in& t, int r) {
            // The largest options allowed just fit the block of addresses: 20 repetitions of 500
            // consoles end at 19 x 500 + 499 = 9,999, right before scenario a's block starts at
            // 10,000. Raising either limit in parseOptions needs a larger block.
            return measureFlow(std::vector<sockaddr_in>(static_cast<std::size_t>(o.pingConsoles), t),
                               pingAddresses + r * o.pingConsoles, o.window, Payload::Ping, 0, o.warmupMs, o.durationMs);
        },
        [](const FlowResult& r) { return fmt("%.0f/s (lost %.0f, invalid %.0f)", r.perSecond, double(r.lost), double(r.invalid)); });

    auto latency = eachMode<LatencyResult>(
        s, reps('a', o.repeat), "[a] latency",
        [&](const sockaddr_in& t, int r) {
            // A single console per repetition, hence one address and one session each.
            return measureLatency(t, latencyAddresses + r, o.latencyWarmup, o.latencyRounds, o.payloadBytes);
        },
        [](const LatencyResult& r) {
            return fmt("p50 %.1f us, p99 %.1f us, ", r.p50Us, r.p99Us) + fmt("mean %.1f us, lost %.0f", r.meanUs, double(r.lost));
        });

    auto flow = eachMode<FlowResult>(
        s, reps('b', o.repeat), "[b] round trips/s",
        [&](const sockaddr_in& t, int r) {
            return measureFlow(std::vector<sockaddr_in>(static_cast<std::size_t>(o.flowConsoles), t),
                               flowAddresses + r * o.flowConsoles, o.window, Payload::Echo, o.payloadBytes, o.warmupMs,
                               o.durationMs);
        },
        [](const FlowResult& r) { return fmt("%.0f/s (lost %.0f, invalid %.0f)", r.perSecond, double(r.lost), double(r.invalid)); });

    // (e) needs the program: it compares two of the program's paths. Its
    // RakNet path opens sessions that stay, like b's: no more repetitions
    // than the session cap leaves room for.
    const int sessionsBeforeE = 1 + reps('a', o.repeat) + reps('b', o.repeat) * o.flowConsoles;
    // With the default options and a cap of 256 there are 1 + 3 + 3 x 8 = 28 sessions before e,
    // which leaves room for 228 / 8 = 28 repetitions. With --repeat 20 there are 181, so 75 / 8
    // leaves 9 of the 20 asked.
    const int carrierRoom = std::max(0, (programSessions - sessionsBeforeE) / o.flowConsoles);
    const int carrierReps = s.targets[Velderhop] ? std::min(reps('e', o.repeat), carrierRoom) : 0;
    if (s.targets[Velderhop] && carrierReps < reps('e', o.repeat))
        report.notes.push_back("e: " + std::to_string(carrierReps) + " repetitions of the " + std::to_string(o.repeat) +
                               " asked, what the program's " + std::to_string(programSessions) +
                               " sessions leave beside the " + std::to_string(sessionsBeforeE) + " of the check, a and b");
    // These two fallbacks must come before compareCarriers, which relies on a reason being present
    // when there is no NetherNet address. The second one keeps an earlier reason, such as the
    // failure to serve signaling.
    if (reps('e', 1) && !s.targets[Velderhop]) s.netherNetUnavailable = "the program is not running";
    if (carrierReps && !s.netherNet && s.netherNetUnavailable.empty())
        s.netherNetUnavailable = "the program runs no NetherNet side";
    auto carriers = compareCarriers(o, s, carrierReps);

    // (c) once: the program keeps its sessions for 300 s, so a repetition
    // would start with the previous ones still open. The start-up check's
    // console and those of a, b and e (its RakNet path) hold sessions too; c
    // gets what the cap leaves, the same number in every mode.
    const int heldSessions = sessionsBeforeE + carrierReps * o.flowConsoles;
    // With the defaults, 28 sessions before e and 3 x 8 from its RakNet path make 52, so 204 of
    // the 250 consoles remain and a note says so. When c is the only scenario, just the check's
    // session is held and all 250 run.
    const int arrivalCount = std::max(0, std::min(o.arrivals, programSessions - heldSessions));
    if (reps('c', 1) && arrivalCount < o.arrivals)
        report.notes.push_back("c: " + std::to_string(arrivalCount) + " consoles of the " + std::to_string(o.arrivals) +
                               " asked, what the program's " + std::to_string(programSessions) + " sessions leave beside the " +
                               std::to_string(heldSessions) + " of the check, a, b and e");
    auto arrivals = eachMode<ArrivalResult>(
        s, arrivalCount > 0 ? reps('c', 1) : 0, "[c] arrivals",
        [&](const sockaddr_in& t, int) {
            return measureArrivals(t, arrivalAddresses, arrivalCount, o.arrivalRate, o.datagramsEach, o.payloadBytes,
                                   o.graceMs);
        },
        [](const ArrivalResult& r) {
            return fmt("%.0f of %.0f answered, ", r.fullyAnswered, r.consoles) +
                   fmt("TTFR p50 %.1f us, p99 %.1f us, ", r.ttfrP50Us, r.ttfrP99Us) + fmt("arrivals took %.2f s", r.arrivalSeconds);
        });

    // Read after the last scenario and before anything is stopped. It is a peak, so it covers
    // everything the process has done since its start, not just the arrivals of scenario c.
    std::array<std::optional<double>, 3> rss;
    if (s.velderhop.running()) {
        const auto m = readMemory(s.velderhop.pid());
        if (m.peakKiB >= 0) rss[Velderhop] = double(m.peakKiB) / 1024.0;
    }
    if (s.nginx.running()) {
        const auto worker = firstChildOf(s.nginx.pid());
        // The worker holds the sessions, so its memory is the figure to compare; the master is the
        // fallback when no child is found.
        const auto m = readMemory(worker > 0 ? worker : s.nginx.pid());
        if (m.peakKiB >= 0) rss[Nginx] = double(m.peakKiB) / 1024.0;
    }

    // A tie with nginx counts as met.
    const auto le = [](double v, double n) { return v <= n; };
    // Consoles x window for the row labels, for example "8x32": 8 consoles with a window of 32
    // each.
    const std::string w = std::to_string(o.flowConsoles) + "x" + std::to_string(o.window);
    const std::string c = std::to_string(arrivalCount);
    const std::string wd = std::to_string(o.pingConsoles) + "x" + std::to_string(o.window);

    using L = Sample<LatencyResult>;
    using F = Sample<FlowResult>;
    using A = Sample<ArrivalResult>;
    // Nanoseconds to microseconds, then per reply: 3 s of CPU for 1,000,000 replies is 3 us. The
    // floor of 1 avoids a division by zero when nothing was answered.
    const auto cpuPerReply = [](const F& r) { return r.cpuNs / 1000.0 / std::max<double>(1, double(r.result.allReplies)); };
    const auto cpuBusy = [](const F& r) { return r.cpuNs / r.wallNs * 100.0; };
    const auto pathPerReply = [](const F& r) {
        return r.pathCpuNs / 1000.0 / std::max<double>(1, double(r.result.allReplies));
    };

    // A median of the percentiles of the single repetitions, not a percentile over all round trips
    // together, so one disturbed repetition does not decide the figure.
    auto lat50 = medians<LatencyResult>(latency, [](const L& r) { return r.result.p50Us; });
    auto lat99 = medians<LatencyResult>(latency, [](const L& r) { return r.result.p99Us; });
    // Each row holds its label, the values per mode, the number of decimals, the target as text
    // and the verdict. The label has to start with the scenario's letter in parentheses, because
    // the filter further down reads its second character.
    report.rows.push_back({"(a) latency p50, us", lat50, 1, "<= nginx", check(lat50, le)});
    report.rows.push_back({"(a) latency p99, us", lat99, 1, "<= nginx", check(lat99, le)});

    auto rts = medians<FlowResult>(flow, [](const F& r) { return r.result.perSecond; });
    report.rows.push_back({"(b) round trips/s, " + w, rts, 0, ">= 2x nginx", check(rts, [](double v, double n) { return v >= 2 * n; })});
    report.rows.push_back({"(b) CPU per round trip, us", medians<FlowResult>(flow, cpuPerReply), 2, "", std::nullopt});
    report.rows.push_back({"(b) CPU busy, %", medians<FlowResult>(flow, cpuBusy), 0, "", std::nullopt});
    report.rows.push_back({"(b) whole-path CPU per round trip, us", medians<FlowResult>(flow, pathPerReply), 2, "", std::nullopt});

    auto answered = medians<ArrivalResult>(arrivals, [](const A& r) { return double(r.result.fullyAnswered); });
    std::optional<bool> allAnswered;
    // The exact comparison works because c runs once, so the median is that run's whole number.
    // Unlike the latency rows, this verdict does not need nginx.
    if (answered[Velderhop]) allAnswered = *answered[Velderhop] == arrivalCount;
    report.rows.push_back({"(c) consoles answered of " + c, answered, 0, "all", allAnswered});
    auto ttfr50 = medians<ArrivalResult>(arrivals, [](const A& r) { return r.result.ttfrP50Us; });
    auto ttfr99 = medians<ArrivalResult>(arrivals, [](const A& r) { return r.result.ttfrP99Us; });
    report.rows.push_back({"(c) first reply p50, us", ttfr50, 1, "<= nginx", check(ttfr50, le)});
    report.rows.push_back({"(c) first reply p99, us", ttfr99, 1, "", std::nullopt});
    std::optional<bool> rssOk;
    if (rss[Velderhop]) rssOk = *rss[Velderhop] < rssLimitMiB;
    report.rows.push_back({"(c) peak RSS, MiB", rss, 1, "< 120 MiB", rssOk});

    auto pps = medians<FlowResult>(pongs, [](const F& r) { return r.result.perSecond; });
    // The LAN port answers at most 2,000 pings a second, whatever asks: the
    // protection against reflection. The target is to answer at that cap.
    std::optional<bool> atCap;
    // Both bounds matter: too few pongs means the program falls short of its cap, too many that
    // the cap does not hold. Nginx has no such cap, so its figure is shown but not compared.
    if (pps[Velderhop])
        atCap = *pps[Velderhop] >= pongCapLow * programPongsPerSecond && *pps[Velderhop] <= pongCapHigh * programPongsPerSecond;
    report.rows.push_back({"(d) pongs/s, " + wd, pps, 0, "1,800-2,100 (cap 2,000)", atCap});
    report.rows.push_back({"(d) CPU per pong, us", medians<FlowResult>(pongs, cpuPerReply), 2, "", std::nullopt});
    report.rows.push_back({"(d) CPU busy, %", medians<FlowResult>(pongs, cpuBusy), 0, "", std::nullopt});
    report.rows.push_back({"(d) whole-path CPU per pong, us", medians<FlowResult>(pongs, pathPerReply), 2, "", std::nullopt});

    // (e): the program's NetherNet rows against its RakNet rows; nginx has no
    // NetherNet side, so its column stays empty. The targets take the median
    // of the two paths' ratios within each repetition: the paths measured
    // side by side share the machine's load of the moment, which moves the
    // rates of successive repetitions by far more than the paths differ.
    std::string pairs;
    // Adds the two rows of one figure, RakNet above NetherNet, and collects the ratios in pairs
    // for the note below. The verdict goes on the NetherNet row. An empty rule, as for the
    // whole-path CPU, makes the figure informative only.
    const auto carrierRows = [&](const std::string& figure, const std::string& unit,
                                 const std::function<double(const F&)>& pick, int decimals, const std::string& target,
                                 const std::function<bool(double)>& rule) {
        const auto m = medians<FlowResult>(carriers, pick);
        report.rows.push_back({"(e) " + figure + ", RakNet session, " + unit,
                               {m[DirectPath], std::nullopt, m[RakNetSession]}, decimals, "", std::nullopt});
        // NetherNet stops at its first failure: its samples pair with the first RakNet ones.
        std::vector<double> ratios;
        const auto& rn = carriers[RakNetSession];
        const auto& nn = carriers[NetherNetConnection];
        // Sample i of both lists comes from repetition i. A RakNet value of 0 or less cannot be a
        // divisor, so that pair is left out; with no pair at all there is no verdict.
        for (std::size_t i = 0; i < std::min(rn.size(), nn.size()); ++i)
            if (pick(rn[i]) > 0) ratios.push_back(pick(nn[i]) / pick(rn[i]));
        std::optional<bool> passed;
        if (!ratios.empty()) {
            pairs += (pairs.empty() ? "" : "; ") + figure + ":";
            for (double r : ratios) pairs += fmt(" %.2fx", r);
            // For rates of 95,000 through NetherNet and 100,000 through RakNet the ratio is 0.95,
            // which meets the floor of 0.90. For CPU the rule turns around: 5.4 us against 5.0 us
            // is 1.08, within the margin of 1.10.
            if (rule) passed = rule(median(ratios));
        }
        report.rows.push_back({"(e) " + figure + ", NetherNet connection, " + unit,
                               {m[DirectPath], std::nullopt, m[NetherNetConnection]}, decimals, target, passed});
    };
    carrierRows("round trips/s", w, [](const F& r) { return r.result.perSecond; }, 0,
                fmt("NetherNet/RakNet >= %.2f", netherNetRateFloor),
                [](double ratio) { return ratio >= netherNetRateFloor; });
    carrierRows("CPU per round trip", "us", cpuPerReply, 2, fmt("NetherNet/RakNet <= %.2f", netherNetCpuMargin),
                [](double ratio) { return ratio <= netherNetCpuMargin; });
    carrierRows("whole-path CPU per round trip", "us", pathPerReply, 2, "", nullptr);
    if (reps('e', 1)) {
        report.notes.push_back("e: nginx does not apply (it has no NetherNet side: no discovery on 7551, no "
                               "signaling), so its column is empty; each NetherNet row is checked against the "
                               "program's RakNet row above it: the median of their ratios within each repetition");
        if (!pairs.empty()) report.notes.push_back("e: NetherNet/RakNet in each repetition, " + pairs);
        if (!s.netherNetUnavailable.empty())
            report.notes.push_back("e: NetherNet not measured: " + s.netherNetUnavailable);
    }

    // The rows above are built for all scenarios, with empty values where nothing ran. The ones
    // that were not asked for are dropped here by the letter in their label.
    std::erase_if(report.rows, [&](const Row& row) { return o.scenarios.find(row.scenario[1]) == std::string::npos; });

    // Losses are part of the story: a fast proxy that drops is not fast.
    for (int m = 0; m < 3; ++m) {
        // Lost pings of scenario d are left out for the program: the scenario pushes against its
        // pong cap on purpose, so unanswered pings are expected there.
        std::uint64_t lost = 0;
        for (const auto& r : flow[m]) lost += r.result.lost;
        if (m != Velderhop)
            for (const auto& r : pongs[m]) lost += r.result.lost;
        for (const auto& r : latency[m]) lost += r.result.lost;
        if (lost)
            report.notes.push_back(std::string(modeNames[m]) + ": " + std::to_string(lost) +
                                   (m == Velderhop ? " datagrams lost in a or b" : " datagrams lost in a, b or d"));
    }
    // Counted per path rather than per mode, since two of these paths run through the same
    // program.
    for (int c = 0; c < 3; ++c) {
        std::uint64_t lost = 0;
        for (const auto& r : carriers[c]) lost += r.result.lost;
        if (lost)
            report.notes.push_back("e: " + std::to_string(lost) + " datagrams lost on the path " + carrierNames[c]);
    }
    return report;
}

}  // namespace

// Checks the options, limits and ports first, then starts the remote, nginx, the signaling and the
// program in that order, measures, and stops everything whatever happened in between. Once the
// temporary folder exists, errors go through the catch at the end instead of returning early, so
// that the clean-up below it runs.
int main(int argc, char** argv) {
    Options o;
    try {
        o = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velderhop-bench-relay: %s\n%s", e.what(), usage);
        return 2;
    }

    struct sigaction action {};
    // The handler does no more than record the request. The measuring loops test it through
    // interrupted(), and the processes are stopped in the normal flow rather than inside a signal
    // handler.
    action.sa_handler = [](int) { requestInterrupt(); };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The larger of the two rather than the sum, because the scenarios run one after another. With
    // the defaults 250 sockets ask for a limit of 762, and the run goes ahead with 314 or more.
    const int sockets = std::max(o.arrivals, o.pingConsoles);
    const auto files = raiseOpenFileLimit(static_cast<std::uint64_t>(sockets) + 512);
    if (files < static_cast<std::uint64_t>(sockets) + 64) {
        std::fprintf(stderr, "velderhop-bench-relay: the open-file limit is %llu; %d consoles need about %d (raise the hard limit)\n",
                     static_cast<unsigned long long>(files), sockets, sockets + 64);
        return 2;
    }

    Setup s;
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/velderhop-bench.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::fprintf(stderr, "velderhop-bench-relay: cannot make a temporary folder: %s\n", std::strerror(errno));
        return 2;
    }
    s.temp = pattern;

    // Stays 2 until a report has been printed, so any way out before that counts as a failed
    // set-up.
    int status = 2;
    try {
        progress("machine: " + machineLine());
        const bool netherNet = o.modes[Velderhop] && o.scenarios.find('e') != std::string::npos;
        // Tested before any process is started, so a taken port ends the run at once with a clear
        // message.
        if (o.modes[Velderhop]) requirePortFree(lanPort);
        if (netherNet) requirePortFree(netherNetPort);
        startRemote(o, s);
        // Must be read before the next line may drop the target. startRemote has either set it or
        // thrown, so the dereference is valid.
        const auto remotePort = ntohs(s.targets[Direct]->sin_port);
        // Only hides the remote from the direct mode. The process keeps running, since the other
        // modes relay to it.
        if (!o.modes[Direct]) s.targets[Direct].reset();
        // A failure is caught here rather than by the outer handler, so the remaining modes are
        // still measured. The stored reason goes into the notes and makes the exit status 2.
        if (o.modes[Nginx]) try {
                startNginx(o, s, remotePort);
            } catch (const std::exception& e) {
                s.unavailable[Nginx] = e.what();
                progress(std::string("nginx unavailable: ") + e.what());
            }
        // Comes before the start of the program, which looks for signaling on the remote's port
        // once it is told to relay there.
        if (netherNet) try {
                startSignaling(s, remotePort);
            } catch (const std::exception& e) {
                s.netherNetUnavailable = e.what();
                progress(std::string("NetherNet signaling unavailable: ") + e.what());
            }
        if (o.modes[Velderhop]) try {
                startVelderhop(o, s, remotePort);
                if (s.signaling) s.netherNet = loopback(netherNetPort);
            } catch (const std::exception& e) {
                s.unavailable[Velderhop] = e.what();
                progress(std::string("velderhop unavailable: ") + e.what());
            }

        Report report = runScenarios(o, s);
        // Partial results are not reported: the exception leads to status 2, and the clean-up
        // still runs.
        if (interrupted()) throw std::runtime_error("interrupted");

        if (s.velderhop.running()) {
            try {
                const auto st = httpRequest(s.controlPort, "GET", "/api/status", "", milliseconds(3000));
                const auto at = st.body.find("\"sessions\":");
                // Copies the field with its name, up to the next comma or closing brace:
                // {"sessions":204,"x":1} gives "sessions":204. This is a note for the reader, so a
                // failed request is ignored.
                if (at != std::string::npos)
                    report.notes.push_back("velderhop status after the run: " +
                                           st.body.substr(at, st.body.find_first_of(",}", at) - at));
            } catch (const std::exception&) {
            }
        }
        for (int m = 0; m < 3; ++m)
            if (!s.unavailable[m].empty())
                report.notes.push_back(std::string(modeNames[m]) + " not measured: " + s.unavailable[m]);
        report.notes.push_back("medians of " + std::to_string(o.repeat) + " runs for a, b, d and e (c runs once); " +
                               std::to_string(o.payloadBytes) + "-byte payloads; window " + std::to_string(o.window) +
                               " per console; CPU rows: time on CPU of the process that answers on the target "
                               "address (the remote, nginx's worker, the program) per reply and as a share of the "
                               "wall time; whole-path CPU adds the load generator and the remote; machine: " + machineLine());

        // The program is stopped before its log is read, so that lines written while it shuts down
        // are counted too.
        const std::string vhStop = s.velderhop.stop(SIGINT, milliseconds(8000));
        const std::string ngStop = s.nginx.stop(SIGTERM, milliseconds(5000));
        if (!vhStop.empty() && vhStop != "exit 0") report.notes.push_back("velderhop ended with " + vhStop);
        const std::string log = readFile((s.temp / "velderhop.err").string());
        // These phrases have to match the program's log messages word for word; a message reworded
        // there would silently count as 0 here.
        for (const char* line : {"session error for", "relay to remote error for", "LAN read error"})
            if (int n = countLines(log, line)) report.notes.push_back("velderhop logged " + std::to_string(n) + " \"" + line + "\" lines");

        std::printf("\n%s", report.text().c_str());
        std::fflush(stdout);
        if (!o.markdown.empty()) writeFile(o.markdown, report.markdown());
        status = report.allPassed() ? 0 : 1;
        // Overrides the verdict: a mode that was asked for but did not start makes the comparison
        // incomplete, even when all remaining targets are met.
        if (!s.unavailable[Nginx].empty() || !s.unavailable[Velderhop].empty()) status = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velderhop-bench-relay: %s\n", e.what());
        status = 2;
    }

    // Needed for the runs that an exception ended before the stops above. The two relays go before
    // the remote, so neither is left running without the server it relays to.
    s.velderhop.stop(SIGINT, milliseconds(8000));
    s.nginx.stop(SIGTERM, milliseconds(5000));
    s.remote.stop(SIGINT, milliseconds(3000));
    // After a failed set-up the logs are kept even without --keep-temp, since they are what
    // explains the failure. Missed targets (status 1) do not keep them.
    if (o.keepTemp || status == 2)
        std::fprintf(stderr, "logs and configs kept in %s\n", s.temp.c_str());
    else
        fs::remove_all(s.temp);
    return status;
}
