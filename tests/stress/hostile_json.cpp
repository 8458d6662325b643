// Deep, huge and malformed JSON bodies on the probe and start routes: each
// gets a client error (or, when it is valid after all, a normal answer)
// quickly, and nothing else is affected.
#include "cases.hpp"
#include "support/fake_bedrock_server.hpp"

namespace velderhop::stress {

namespace {

enum class JsonExpect {
    ClientError,  // 4xx
    Ok,           // 200
    Refused,      // 4xx, or 502: the host is not checked beyond its form, so a strange one fails to resolve
    NoFault,      // anything but a 500
};

struct JsonCase {
    std::string label;
    std::string path;
    std::string body;
    JsonExpect expect;
};

// Pads with trailing spaces, which JSON allows after a value, so only the length changes and not
// the meaning. A body longer than `size` would be cut, so pass a larger size than the body has.
std::string padTo(std::string body, std::size_t size) {
    body.resize(size, ' ');
    return body;
}

std::vector<JsonCase> jsonCorpus(std::uint16_t remotePort) {
    const std::string target = R"({"host":"127.0.0.1","port":)" + std::to_string(remotePort) + "}";
    const std::string probe = "/api/probe", start = "/api/start";
    using E = JsonExpect;
    return {
        {"valid probe", probe, target, E::Ok},
        {"valid probe padded to 65,536 bytes", probe, padTo(target, 65536), E::Ok},
        {"valid probe padded to 65,537 bytes", probe, padTo(target, 65537), E::ClientError},
        {"65,536 nested arrays", probe, repeat("[", 65536), E::ClientError},
        {"nested arrays, closed", probe, repeat("[", 30000) + repeat("]", 30000), E::ClientError},
        {"13,000 nested objects", probe, repeat(R"({"a":)", 13000), E::ClientError},
        {"deep value under a known key", probe, R"({"host":)" + repeat("[", 60000), E::ClientError},
        {"host of 65,000 bytes", probe, R"({"host":")" + repeat("h", 65000) + R"(","port":19132})", E::Refused},
        {"unterminated string of 64 KB", probe, R"({"host":")" + repeat("h", 65000), E::ClientError},
        {"10,000 unknown keys", probe, "{" + repeat(R"("k":1,)", 10000) + R"("z":1})", E::ClientError},
        {"duplicate keys", probe, R"({"host":"127.0.0.1","host":"127.0.0.2","port":1})", E::Refused},
        {"port 1e999999", probe, R"({"host":"127.0.0.1","port":1e999999})", E::ClientError},
        {"port of 30 digits", probe, R"({"host":"127.0.0.1","port":999999999999999999999999999999})", E::ClientError},
        {"port -9223372036854775809", probe, R"({"host":"127.0.0.1","port":-9223372036854775809})", E::ClientError},
        {"port 1.5", probe, R"({"host":"127.0.0.1","port":1.5})", E::ClientError},
        {"port 65536", probe, R"({"host":"127.0.0.1","port":65536})", E::ClientError},
        {"port as a string", probe, R"({"host":"127.0.0.1","port":"19132"})", E::ClientError},
        {"number of 60,000 digits", probe, R"({"host":"127.0.0.1","port":)" + repeat("9", 60000) + "}", E::ClientError},
        {"invalid UTF-8", probe, "{\"host\":\"\xff\xfe\",\"port\":1}", E::Refused},
        {"lone surrogate escape", probe, R"({"host":"\ud800","port":1})", E::Refused},
        // Must not reach 127.0.0.1, which the name is not.
        {"NUL escape in host", probe, R"({"host":"127.0.0.1\u0000x","port":)" + std::to_string(remotePort) + "}", E::Refused},
        {"raw NUL in host", probe, std::string("{\"host\":\"127.0.0.1\0x\",\"port\":1}", 31), E::ClientError},
        {"byte order mark", probe, "\xEF\xBB\xBF" + target, E::NoFault},
        {"comment", probe, "/* c */" + target, E::NoFault},
        {"two objects", probe, target + target, E::ClientError},
        {"empty body", probe, "", E::ClientError},
        {"null", probe, "null", E::ClientError},
        {"array", probe, "[]", E::ClientError},
        {"string", probe, R"("x")", E::ClientError},
        {"65,536 spaces", probe, repeat(" ", 65536), E::ClientError},
        {"LAN name of 65,000 bytes", start, R"({"host":"127.0.0.1","port":)" + std::to_string(remotePort) +
                                                R"(,"motd":")" + repeat("m", 65000) + R"(","subMotd":"s"})", E::NoFault},
        {"start, deep subtitle", start, R"({"host":"127.0.0.1","port":1,"subMotd":)" + repeat("[", 60000), E::ClientError},
    };
}

}  // namespace

void hostileJson(const Context& ctx, Report& report) {
    const std::string name = "hostile JSON";
    test::FakeBedrockServer remote;
    Program program(ctx, "hostile-json");
    std::vector<std::string> misses;
    Latencies latencies;
    const auto cases = jsonCorpus(remote.port());
    for (const auto& c : cases) {
        const auto start = Clock::now();
        try {
            const auto reply = program.api("POST", c.path, c.body);
            latencies.ms.push_back(secondsSince(start) * 1000);
            const bool clientError = reply.status >= 400 && reply.status < 500;
            const bool held = c.expect == JsonExpect::Ok            ? reply.status == 200
                              : c.expect == JsonExpect::ClientError ? clientError
                              : c.expect == JsonExpect::Refused     ? clientError || reply.status == 502
                                                                : reply.status != 500 && reply.status != 0;
            if (!held) misses.push_back(c.label + ": " + std::to_string(reply.status) + " " + reply.body.substr(0, 120));
            if (c.path == "/api/start" && reply.status == 200) program.stopLink();
        } catch (const std::exception& e) {
            misses.push_back(c.label + ": " + e.what());
        }
        if (!program.running()) {
            misses.push_back(c.label + ": the program died (" + program.exitText() + ")");
            break;
        }
    }
    report.figure(name, "bodies", std::to_string(cases.size()));
    report.atMost(name, "slowest reply", latencies.max(), ctx.limits.apiMaxMs, 1, " ms");
    report.check(name, "wrong outcomes", misses.empty(), std::to_string(misses.size()), "0");
    for (const auto& m : misses) report.check(name, "  wrong outcome", false, m, "as expected");
    program.finish(report, name);
}

}  // namespace velderhop::stress
