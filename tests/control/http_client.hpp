#pragma once
// A small blocking HTTP/1.1 client on loopback, so that tests control every
// byte sent and see every byte received. Reads give up after a while
// instead of hanging a test (half a minute: only a failing test waits that long).

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace velderhop::test {

class HttpClient {
public:
    enum class End { Open, Eof, Reset, TimedOut };

    explicit HttpClient(std::uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(30))
        : socket_(io_), timeout_(timeout) {
        boost::system::error_code ec;
        socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        if (ec) throw std::runtime_error("connect failed: " + ec.message());
    }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void send(std::string_view data) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(data), ec);
        if (ec) throw std::runtime_error("send failed: " + ec.message());
    }

    // One reply, headers and body (by its Content-Length, none when
    // `headersOnly`). Returns what arrived if the connection ends first.
    std::string readReply(bool headersOnly = false) {
        std::size_t headerEnd;
        while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return take(buffer_.size());
        headerEnd += 4;
        const std::size_t total = headerEnd + (headersOnly ? 0 : contentLength(buffer_.substr(0, headerEnd)));
        while (buffer_.size() < total)
            if (!fill()) return take(buffer_.size());
        return take(total);
    }

    // How the connection ended once everything sent so far has been read:
    // Open if more data came, else Eof, Reset or TimedOut.
    End waitForEnd() {
        if (!buffer_.empty()) return End::Open;
        return fill() ? End::Open : end_;
    }

    // Sends a request and reads its reply.
    std::string exchange(std::string_view request, bool headersOnly = false) {
        send(request);
        return readReply(headersOnly);
    }

private:
    bool fill() {
        std::array<char, 65536> chunk;
        boost::system::error_code result = boost::asio::error::would_block;
        std::size_t received = 0;
        socket_.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            result = ec;
            received = n;
        });
        io_.restart();
        io_.run_for(timeout_);
        if (result == boost::asio::error::would_block) {
            socket_.cancel();
            io_.restart();
            io_.run();
            end_ = End::TimedOut;
            return false;
        }
        if (!result) {
            buffer_.append(chunk.data(), received);
            return true;
        }
        end_ = result == boost::asio::error::eof ? End::Eof : End::Reset;
        return false;
    }

    std::string take(std::size_t n) {
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

    static std::size_t contentLength(const std::string& headers) {
        std::string lower;
        for (const char c : headers) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoul(headers.substr(at + 17));
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::chrono::seconds timeout_;
    std::string buffer_;
    End end_ = End::Open;
};

}  // namespace velderhop::test
