// Many API clients at once, flat out, with every kind of request: no server
// error, no refused or dropped connection, no reply slow enough for the page
// to give up.
#include <mutex>

#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

struct Request {
    std::string method;
    std::string path;
    std::string body;
};

}  // namespace

// Each client thread loops over the mix and keeps its own figures, then merges them into the
// totals once when it ends.
void concurrentApiClients(const Context& ctx, Report& report) {
    const std::string name = "concurrent API clients";
    constexpr int clients = 40;
    test::FakeBedrockServer remote;
    Program program(ctx, "api-clients");
    // Wrong paths, methods and bodies are here on purpose: a 4xx reply to them is not counted as a
    // problem, only a 5xx or an exception is.
    const std::vector<Request> mix = {
        {"GET", "/api/status", ""},
        {"GET", "/", ""},
        {"GET", "/no/such/page", ""},
        {"POST", "/api/probe", R"({"host":"127.0.0.1","port":)" + std::to_string(remote.port()) + "}"},
        {"POST", "/api/probe", R"({"host":"","port":0})"},
        {"POST", "/api/stop", ""},
        {"PUT", "/api/status", ""},
    };

    // Guards the totals below while clients merge; `stop` is atomic because the clients read it
    // without the lock.
    std::mutex mu;
    Latencies all;
    std::size_t serverErrors = 0;
    std::string firstProblem;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // `c` is copied because the loop goes on changing it. The rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            Latencies mine;
            std::size_t fivexx = 0;
            std::string problem;
            // Clients start at different places in the mix: with seven requests, client 8 begins
            // at 8 % 7 = 1, the page.
            for (std::size_t i = static_cast<std::size_t>(c); !stop; ++i) {
                const auto& r = mix[i % mix.size()];
                const auto start = Clock::now();
                try {
                    const auto reply = program.api(r.method, r.path, r.body, 10s);
                    if (reply.status >= 500 && fivexx++ == 0) problem = r.path + ": " + std::to_string(reply.status);
                } catch (const std::exception& e) {
                    if (mine.failures++ == 0) problem = r.path + ": " + e.what();
                }
                // Failed requests are timed too, so one that runs into the 10 s limit also shows
                // in the maximum.
                mine.ms.push_back(secondsSince(start) * 1000);
            }
            std::lock_guard lock(mu);
            all.ms.insert(all.ms.end(), mine.ms.begin(), mine.ms.end());
            all.failures += mine.failures;
            serverErrors += fivexx;
            if (firstProblem.empty()) firstProblem = problem;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(ctx.seconds));
    stop = true;
    // After the joins nobody else writes the totals, so they are read without the lock.
    for (auto& t : threads) t.join();

    report.figure(name, "requests", std::to_string(all.ms.size()) + " from " + std::to_string(clients) + " clients in " +
                                        fixed(ctx.seconds, 0) + " s");
    report.figure(name, "p50 / p99", fixed(all.percentile(50), 1) + " / " + fixed(all.percentile(99), 1) + " ms");
    report.atMost(name, "max", all.max(), ctx.limits.apiMaxMs, 1, " ms");
    report.check(name, "5xx replies", serverErrors == 0, std::to_string(serverErrors), "0");
    report.check(name, "failed requests", all.failures == 0,
                 std::to_string(all.failures) + (firstProblem.empty() ? "" : " (" + firstProblem + ")"), "0");
    // This interrupts the program, so it comes after the clients have ended.
    program.finish(report, name);
}

}  // namespace velderhop::stress
