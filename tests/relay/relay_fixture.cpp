#include "relay/relay_fixture.hpp"

#include "support/raknet_bytes.hpp"

namespace velderhop::test {

namespace asio = boost::asio;
using asio::ip::udp;

RelayFixture::RelayFixture()
    : clock_(relay::wallClockNanos()), idleClock_(1'000'000'000'000), work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

RelayFixture::~RelayFixture() {
    if (proxy_) stop();
    work_.reset();
    io_.stop();
    thread_.join();
    proxy_.reset();
}

relay::RelayConfig RelayFixture::testConfig() {
    relay::RelayConfig config;
    config.lanEndpoint = udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    config.readDeadline = std::chrono::milliseconds(20);
    config.reaperPeriod = std::chrono::hours(1);
    config.refreshPeriod = std::chrono::hours(1);
    // A fake remote answers in microseconds; the limits only end a failed
    // test, so they hold on a loaded machine under wine.
    config.probeTimeout = std::chrono::seconds(10);
    config.refreshProbeTimeout = std::chrono::seconds(10);
    config.socketBufferBytes = 1 << 20;
    config.now = [this] { return clock_.load(); };
    config.idleNow = [this] { return idleClock_.load(); };
    // The idle clock stands still unless a test moves it, so no bucket
    // would refill: tests of the pong rates set their own.
    config.pongsPerSecondPerAddress = 1'000'000;
    config.pongsPerSecond = 1'000'000;
    return config;
}

void RelayFixture::makeProxy(relay::RelayConfig config) {
    proxy_ = std::make_unique<relay::Proxy>(io_.get_executor(), std::move(config));
}

relay::Proxy& RelayFixture::proxy() {
    if (!proxy_) makeProxy(testConfig());
    return *proxy_;
}

Result<discovery::RemoteInfoPtr> RelayFixture::start(std::string motd, std::string subMotd) {
    return await(proxy().Start("127.0.0.1", remote_.port(), std::move(motd), std::move(subMotd)));
}

udp::endpoint RelayFixture::lan() {
    // Asked on the relay's own thread: the proxy is not shared between threads.
    auto ep = await([](relay::Proxy& p) -> asio::awaitable<std::optional<udp::endpoint>> {
        co_return p.lanEndpoint();
    }(proxy()));
    EXPECT_TRUE(ep.has_value()) << "relay is not running";
    return ep.value_or(udp::endpoint());
}

RelayFixture::Bytes RelayFixture::payload(std::size_t size, std::uint8_t fill) {
    Bytes data(size, fill);
    for (std::size_t i = 1; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return data;
}

RelayFixture::Bytes RelayFixture::ping(std::uint8_t id) {
    Bytes data(33, 0);
    data[0] = id;
    for (int i = 1; i <= 8; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::copy(rakNetMagic.begin(), rakNetMagic.end(), data.begin() + 9);
    for (int i = 25; i < 33; ++i) data[i] = static_cast<std::uint8_t>(i);
    return data;
}

}  // namespace velderhop::test
