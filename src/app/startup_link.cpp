/*
 * Retries the start-up link until it runs or is handed over, and wraps the relay so that a user's
 * Start or Stop does the handing over. run contains the exceptions of attempts, which alternates
 * tries with waits on one timer. handedOver_ ties them together: handOver sets it while attempts
 * is suspended, and attempts looks at it after a probe, a failed start or a wait. Nothing here
 * locks, so these calls have to run on one thread.
 */
#include "app/startup_link.hpp"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/text.hpp"

namespace velderhop::app {

namespace asio = boost::asio;

namespace {

std::string periodText(std::chrono::nanoseconds period) {
    using namespace std::chrono;
    // 30 s prints as "30 s"; 1500 ms is no whole number of seconds and prints as "1500 ms".
    if (period >= seconds(1) && period % seconds(1) == nanoseconds::zero())
        return std::to_string(duration_cast<seconds>(period).count()) + " s";
    return std::to_string(duration_cast<milliseconds>(period).count()) + " ms";
}

}  // namespace

StartupLinker::StartupLinker(asio::any_io_executor executor, std::chrono::nanoseconds retryPeriod, LogFunction log,
                             ProbeFunction probe)
    : retry_(std::move(executor)), retryPeriod_(retryPeriod), log_(std::move(log)), probe_(std::move(probe)) {}

void StartupLinker::handOver() {
    handedOver_ = true;
    // Ends only a wait already pending; an attempt under way finds the flag instead.
    retry_.cancel();
}

asio::awaitable<bool> StartupLinker::run(control::api::RelayControl& relay, StartupLink link) {
    try {
        // Awaited inside the try, so that exceptions thrown after a suspension are caught as well.
        // link lives in this frame, which lets attempts take it by reference.
        co_return co_await attempts(relay, link);
    } catch (const std::exception& e) {
        log_(std::string("start-up link ended: ") + e.what());
    } catch (...) {
        log_("start-up link ended: unknown error");
    }
    co_return false;
}

asio::awaitable<bool> StartupLinker::attempts(control::api::RelayControl& relay, const StartupLink& link) {
    for (bool first = true; !handedOver_; first = false) {
        if (!first && probe_) {
            auto answered = co_await probe_(link.host, link.port);
            // The hand-over may have come during the probe; starting now would override the user's
            // choice.
            if (handedOver_) break;
            if (!answered) {
                logFailure(link, answered.error().message());
                co_await waitToRetry();
                continue;
            }
        }
        auto started = co_await relay.Start(link.host, link.port, link.motd, link.subMotd);
        if (started) co_return true;  // Start logged "proxy started"
        logFailure(link, started.error().message());
        // A hand-over during Start found no wait to cancel, so without this the coroutine would
        // sleep a full period before ending.
        if (handedOver_) break;
        co_await waitToRetry();
    }
    co_return false;
}

asio::awaitable<void> StartupLinker::waitToRetry() {
    retry_.expires_after(retryPeriod_);
    // as_tuple turns the cancellation into a result instead of an exception; the loop condition in
    // attempts then decides.
    co_await retry_.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A server that stays down would otherwise fill the log with one line per try.
void StartupLinker::logFailure(const StartupLink& link, const std::string& message) {
    if (lastFailure_ == message) return;
    lastFailure_ = message;
    log_("start-up link to " + joinHostPort(link.host, link.port) + " failed: " + message + " (trying again every " +
         periodText(retryPeriod_) + ")");
}

asio::awaitable<Result<discovery::RemoteInfoPtr>> UserRelayControl::Start(std::string host, std::int64_t port,
                                                                         std::string motd, std::string subMotd) {
    // Before the await, so that no new retry begins while the relay's Start is suspended.
    linker_.handOver();
    co_return co_await relay_.Start(std::move(host), port, std::move(motd), std::move(subMotd));
}

asio::awaitable<void> UserRelayControl::Stop() {
    linker_.handOver();
    co_await relay_.Stop();
}

asio::awaitable<relay::StatusSnapshot> UserRelayControl::Status() { co_return co_await relay_.Status(); }

asio::awaitable<relay::LanSnapshot> UserRelayControl::Lan() { co_return co_await relay_.Lan(); }

}  // namespace velderhop::app
