// The stress and fault suite: runs the program under hostile input and
// faults, case by case, and prints one table of figures and bounds.
//
//   velderhop-stress --velderhop PATH [--seconds N] [--short] [--sanitized]
//                    [--cases a,b,...] [--markdown FILE] [--keep-temp]
//
// Binds UDP 19132: run it in a network namespace of its own (scripts/stress
// does). Exit status: 0 every bound held, 1 a fault, 2 set-up failed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cases.hpp"

using namespace velderhop::stress;
namespace fs = std::filesystem;

namespace {

// Turns the command line into one Context, then runs the chosen cases in table order, each adding
// its rows to one shared Report. The options are parsed and checked in full before the scratch
// folder is made, so a usage error leaves nothing behind. An exception from a case becomes a fault
// row and the next case still runs. The exit status and the fate of the logs both follow from
// whether the report held as a whole.
struct Case {
    const char* key;
    const char* title;
    void (*run)(const Context&, Report&);
};

// The key is what --cases matches, and it must not contain a comma. A new case needs its line here
// and its key in the usage text below, which is written by hand.
const Case cases[] = {
    {"flood", "datagram flood", datagramFlood},
    {"slow-headers", "slow headers", slowHeaders},
    {"http", "malformed HTTP", malformedHttp},
    {"json", "hostile JSON", hostileJson},
    {"descriptors", "descriptor exhaustion", descriptorExhaustion},
    {"outage", "remote outage", remoteOutage},
    {"churn", "start/stop churn", startStopChurn},
    {"clients", "concurrent API clients", concurrentApiClients},
    {"sigint", "SIGINT under load", sigintUnderLoad},
    {"chunk-line", "endless chunk-size line", endlessChunkLine},
    {"idle-http", "idle connections", idleConnections},
    {"ports", "source ports", sourcePorts},
    {"port-flood", "port flood", portFlood},
    {"amplification", "pong amplification", pongAmplification},
    {"clock", "clock jump", clockJump},
};

const char* usage =
    "usage: velderhop-stress --velderhop PATH [options]\n"
    "  --seconds N       length of the timed cases (default 10; 3 with --short)\n"
    "  --short           the short form for CI: fewer connections and cycles\n"
    "  --sanitized       the binary is a sanitizer build: looser time and memory bounds\n"
    "  --cases LIST      comma list of: flood,slow-headers,http,json,descriptors,outage,churn,clients,sigint,\n"
    "                    chunk-line,idle-http,ports,port-flood,amplification,clock\n"
    "  --markdown FILE   also write the table as Markdown\n"
    "  --keep-temp       keep the scratch folder (the program's logs)\n";

}  // namespace

int main(int argc, char** argv) {
    Context ctx;
    std::string only, markdown;
    bool keep = false, secondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the word after the option and moves `i` on, so the loop does not read it as an
        // option. With "--seconds 5" at index 1 it returns argv[2] and the loop goes on at 3. It
        // exits by itself because it has no string to return when the word is absent.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--velderhop") ctx.velderhop = value();
        else if (arg == "--seconds") {
            // atof gives 0 for text that is not a number, which the range check below turns down.
            ctx.seconds = std::atof(value().c_str());
            secondsGiven = true;
        } else if (arg == "--short") ctx.shortRun = true;
        else if (arg == "--sanitized") ctx.sanitized = true;
        else if (arg == "--cases") only = "," + value() + ",";
        else if (arg == "--markdown") markdown = value();
        else if (arg == "--keep-temp") keep = true;
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (ctx.velderhop.empty() || ::access(ctx.velderhop.c_str(), X_OK) != 0) {
        std::cerr << "velderhop-stress: no program to test at '" << ctx.velderhop << "'\n" << usage;
        return 2;
    }
    // Done after the loop so that the order of the options does not matter. An explicit "--seconds
    // 10" stays 10 with --short, which the value alone could not tell from the default.
    if (!secondsGiven && ctx.shortRun) ctx.seconds = 3;
    if (ctx.seconds < 1 || ctx.seconds > 3600) {
        std::cerr << "velderhop-stress: --seconds must be 1 to 3600\n";
        return 2;
    }
    // Has to follow the parsing, since the bounds depend on --sanitized, and come before the
    // cases, which read them from the context.
    ctx.limits = forBuild(ctx.sanitized);
    // Without this, a write to a connection the program has closed could kill the suite; now it
    // fails with EPIPE and the case can go on.
    std::signal(SIGPIPE, SIG_IGN);

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/velderhop-stress-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    ctx.dir = pattern;

    Report report;
    for (const auto& c : cases) {
        // The commas on both sides make this a match of whole keys: "--cases port-flood" is held
        // as ",port-flood,", in which ",flood," is not found.
        if (!only.empty() && only.find("," + std::string(c.key) + ",") == std::string::npos) continue;
        // Flushed so that the title is visible while the case runs; the time is added to the same
        // line afterwards.
        std::cout << "-- " << c.title << std::flush;
        const auto start = Clock::now();
        try {
            c.run(ctx, report);
        } catch (const std::exception& e) {
            report.fault(c.title, e.what());
        }
        std::cout << " (" << fixed(secondsSince(start), 1) << " s)" << std::endl;
    }

    std::cout << "\n" << report.text();
    if (!markdown.empty()) std::ofstream(markdown) << report.markdown();
    const bool held = report.allHeld();
    std::cout << (held ? "\nstress: every bound held\n" : "\nstress: FAULT (see the rows marked FAULT)\n");
    // The logs stay after a fault even without --keep-temp, as they are needed to explain it.
    if (keep || !held) std::cout << "logs: " << ctx.dir << "\n";
    else fs::remove_all(ctx.dir);
    return held ? 0 : 1;
}
