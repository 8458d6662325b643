// A corpus of malformed requests, each on a fresh connection: the program
// answers each with a client error or closes the connection, never with a
// server error and never by dying, and the page still works afterwards.
#include "cases.hpp"

namespace velderhop::stress {

namespace {

enum class HttpExpect {
    ClientError,  // a 4xx reply
    NoFault,      // any reply but a 5xx, or a close
};

struct HttpCase {
    std::string label;
    std::string bytes;
    HttpExpect expect;
};

std::vector<HttpCase> httpCorpus(std::uint16_t port) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string get = "GET /api/status HTTP/1.1\r\n" + host;
    const std::string post = "POST /api/probe HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    const std::string nul(1, '\0');
    using E = HttpExpect;
    return {
        // Framing
        {"nothing, then close", "", E::NoFault},
        {"blank lines only", "\r\n\r\n\r\n", E::NoFault},
        {"not HTTP", "hello there\r\n\r\n", E::ClientError},
        {"LF line ends", "GET /api/status HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(port) + "\n\n", E::NoFault},
        {"header without colon", get + "NoColonHere\r\n\r\n", E::ClientError},
        {"space before colon", get + "X-A : b\r\n\r\n", E::ClientError},
        {"folded header line", get + "X-A: b\r\n  c\r\n\r\n", E::NoFault},
        {"header cut off, then close", get + "X-Half: ab", E::NoFault},
        {"request line cut off", "GET /api/sta", E::NoFault},
        {"100 pipelined requests", repeat(get + "\r\n", 100), E::NoFault},
        {"absolute-form target", "GET http://example.invalid/api/status HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        // Methods and versions
        {"unknown method", "BREW /api/status HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        {"lower-case method", "get /api/status HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        {"method of 0xFF bytes", "\xFF\xFF\xFF /api/status HTTP/1.1\r\n" + host + "\r\n", E::ClientError},
        {"HTTP/0.9 request", "GET /api/status\r\n\r\n", E::ClientError},
        {"HTTP/1.0 without Host", "GET /api/status HTTP/1.0\r\n\r\n", E::ClientError},
        {"HTTP/2.0 version", "GET /api/status HTTP/2.0\r\n" + host + "\r\n", E::NoFault},
        {"HTTP/9.9 version", "GET /api/status HTTP/9.9\r\n" + host + "\r\n", E::NoFault},
        {"version HTTP/1.x", "GET /api/status HTTP/1.x\r\n" + host + "\r\n", E::ClientError},
        {"HTTP/2 preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), E::NoFault},
        {"TLS client hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + repeat("\x00", 200), E::NoFault},
        // Hosts
        {"no Host", "GET /api/status HTTP/1.1\r\n\r\n", E::ClientError},
        {"two Hosts", get + host + "\r\n", E::ClientError},
        {"foreign Host", "GET /api/status HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", E::ClientError},
        {"foreign Origin on start", "POST /api/start HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}", E::ClientError},
        // NUL bytes
        {"NUL in the path", "GET /api/" + nul + "status HTTP/1.1\r\n" + host + "\r\n", E::ClientError},
        {"NUL in a header name", get + "X-" + nul + "A: b\r\n\r\n", E::ClientError},
        {"NUL in a header value", get + "X-A: b" + nul + "c\r\n\r\n", E::ClientError},
        {"NUL in the body", post + "Content-Length: 5\r\n\r\n{" + nul + "}  ", E::ClientError},
        {"percent-encoded NUL in the path", "GET /%00 HTTP/1.1\r\n" + host + "\r\n", E::ClientError},
        {"dot segments in the path", "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        // Sizes
        {"1 MB request line", "GET /" + repeat("a", 1 << 20) + " HTTP/1.1\r\n" + host + "\r\n", E::NoFault},
        {"header value of 65,533 bytes", get + "X-Big: " + repeat("a", 65533) + "\r\n\r\n", E::NoFault},
        {"header value of 65,534 bytes", get + "X-Big: " + repeat("a", 65534) + "\r\n\r\n", E::ClientError},
        {"header value of 65,535 bytes", get + "X-Big: " + repeat("a", 65535) + "\r\n\r\n", E::ClientError},
        {"header value of 1 MB", get + "X-Big: " + repeat("a", 1 << 20) + "\r\n\r\n", E::ClientError},
        {"header name of 65,534 bytes", get + repeat("N", 65534) + ": a\r\n\r\n", E::ClientError},
        {"Cookie of 65,534 bytes", get + "Cookie: " + repeat("c=1;", 65536 / 4).substr(0, 65534) + "\r\n\r\n", E::ClientError},
        {"Cookie of 200 KB", get + "Cookie: " + repeat("k=v;", 51200) + "\r\n\r\n", E::ClientError},
        {"four fields of 50 KB", get + repeat("X-F: " + repeat("f", 50000) + "\r\n", 4) + "\r\n", E::NoFault},
        {"10,000 small fields", get + repeat("X-A: b\r\n", 10000) + "\r\n", E::NoFault},
        // Body framing
        {"negative Content-Length", post + "Content-Length: -1\r\n\r\n{}", E::ClientError},
        {"Content-Length beyond 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n{}", E::ClientError},
        {"two different Content-Lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ", E::ClientError},
        {"Content-Length and chunked", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", E::NoFault},
        {"Content-Length over the limit", post + "Content-Length: 65537\r\n\r\n" + repeat(" ", 65537), E::ClientError},
        {"Content-Length over the limit, HttpExpect 100, no body", post + "HttpExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n", E::NoFault},
        {"body shorter than Content-Length", post + "Content-Length: 100\r\n\r\n{}", E::NoFault},
        {"GET with a body", get + "Content-Length: 4\r\n\r\nabcd", E::NoFault},
        // Chunked-size abuse
        {"chunk size of 2^72", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n{}\r\n0\r\n\r\n", E::ClientError},
        {"chunk size 2^64-1", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n{}\r\n0\r\n\r\n", E::ClientError},
        {"negative chunk size", post + "Transfer-Encoding: chunked\r\n\r\n-2\r\n{}\r\n0\r\n\r\n", E::ClientError},
        {"chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", E::ClientError},
        {"chunk bigger than its data, then close", post + "Transfer-Encoding: chunked\r\n\r\n1000\r\n{}", E::NoFault},
        {"chunks over the body limit", post + "Transfer-Encoding: chunked\r\n\r\n" + repeat("1000\r\n" + repeat(" ", 4096) + "\r\n", 17) + "0\r\n\r\n", E::ClientError},
        {"100,000 one-byte chunks", post + "Transfer-Encoding: chunked\r\n\r\n" + repeat("1\r\n \r\n", 100000) + "0\r\n\r\n", E::ClientError},
        {"chunk extension of 64 KB", post + "Transfer-Encoding: chunked\r\n\r\n2;" + repeat("x", 65536) + "\r\n{}\r\n0\r\n\r\n", E::NoFault},
        {"trailer of 64 KB", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-T: " + repeat("t", 65536) + "\r\n\r\n", E::NoFault},
        {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n{}", E::NoFault},
    };
}

}  // namespace

void malformedHttp(const Context& ctx, Report& report) {
    const std::string name = "malformed HTTP";
    Program program(ctx, "malformed-http");
    std::size_t replied = 0, closedOnly = 0;
    std::vector<std::string> misses;
    for (const auto& c : httpCorpus(program.apiPort())) {
        RawReply reply;
        try {
            reply = rawExchange(program.apiPort(), c.bytes, 15s);
        } catch (const std::exception& e) {
            std::this_thread::sleep_for(200ms);  // a dying process takes a moment to be reaped
            misses.push_back(c.label + ": " + e.what());
        }
        if (!program.running()) {
            misses.push_back(c.label + ": the program died (" + program.exitText() + ")");
            break;
        }
        if (reply.status) ++replied;
        else if (reply.closed) ++closedOnly;
        const bool serverError = reply.status >= 500;
        const bool clientError = reply.status >= 400 && reply.status < 500;
        if (serverError) misses.push_back(c.label + ": " + reply.head);
        else if (!reply.closed && reply.status == 0) misses.push_back(c.label + ": neither a reply nor a close in 15 s");
        else if (c.expect == HttpExpect::ClientError && !clientError)
            misses.push_back(c.label + ": " + (reply.status ? reply.head : "closed without a reply"));
        // The page must still work after every one.
        try {
            const auto status = program.api("GET", "/api/status");
            if (status.status != 200) misses.push_back(c.label + ": status afterwards " + std::to_string(status.status));
        } catch (const std::exception& e) {
            misses.push_back(c.label + ": status afterwards failed: " + e.what());
        }
    }
    const auto size = httpCorpus(program.apiPort()).size();
    report.figure(name, "requests", std::to_string(size) + " (" + std::to_string(replied) + " answered, " +
                                        std::to_string(closedOnly) + " closed without a reply)");
    report.check(name, "wrong outcomes", misses.empty(), misses.empty() ? "0" : std::to_string(misses.size()), "0");
    for (const auto& m : misses) report.check(name, "  wrong outcome", false, m, "4xx or close, no 5xx, alive");
    program.finish(report, name);
}

}  // namespace velderhop::stress
