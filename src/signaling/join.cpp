/*
 * Finds which address serves a remote's signaling and then exchanges SDP with it over HTTP.
 * findJoin starts one GET per candidate at once; the tasks write their outcomes into a shared
 * Lookups and wake the searching coroutine, which re-evaluates the results by candidate order
 * rather than arrival order. Once there is a verdict or the caller cancels, it stops the remaining
 * lookups and waits for them to end before returning. postOffer is a separate single request that
 * takes the base a caller already has.
 */
#include "signaling/join.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"
#include "signaling/http_client.hpp"
#include "signaling/reply_text.hpp"
#include "async/as_tuple.hpp"

namespace velderhop::signaling {

namespace asio = boost::asio;

namespace {

using async::asTuple;

// Enough of a body to tell a proxy's error page from the server's own words.
constexpr std::size_t joinSnippetBytes = 60;
constexpr std::size_t offerSnippetBytes = 200;

// A reply is not enough: a 404, or a 302 since redirects are not followed, counts as a failed
// lookup here.
bool answered(const Result<HttpReply>& result) { return result.ok() && isSuccess(result.value().status); }

std::string describe(const Result<HttpReply>& result) {
    return result.ok() ? describeReply(result.value(), joinSnippetBytes) : result.error().message();
}

// The GETs in flight, shared with their tasks, which may end after findJoin
// has stopped looking.
struct Lookups {
    Lookups(const asio::any_io_executor& executor, std::size_t count)
        : results(count), stops(count), wake(executor, asio::steady_timer::time_point::max()) {}

    std::vector<std::optional<Result<HttpReply>>> results;  // empty while running
    // Sized once in the constructor, because the slots bound to the tasks refer to these signals
    // and must not move.
    std::vector<asio::cancellation_signal> stops;
    std::size_t running = 0;
    asio::steady_timer wake;  // cancelled whenever a lookup ends
};

// The result is stored before the task's completion handler lowers `running` and cancels `wake`,
// so the woken findJoin already sees it.
asio::awaitable<void> lookup(std::shared_ptr<Lookups> lookups, std::size_t index, HttpRequest request,
                             std::chrono::nanoseconds timeout) {
    auto result = co_await fetch(std::move(request), timeout);
    lookups->results[index] = std::move(result);
}

// The winner once known: the first answer in order when every earlier
// lookup has failed. Undecided while an earlier lookup still runs.
struct Decision {
    bool decided = false;
    std::optional<std::size_t> winner;
};

// With results {failed, running, 200, running} this stays undecided although the third answered;
// once the second fails, index 2 wins without waiting for the fourth.
Decision decide(const Lookups& lookups) {
    for (std::size_t i = 0; i < lookups.results.size(); ++i) {
        if (!lookups.results[i]) return {};
        if (answered(*lookups.results[i])) return {true, i};
    }
    return {true, std::nullopt};
}

void stopRunning(Lookups& lookups) {
    for (std::size_t i = 0; i < lookups.results.size(); ++i)
        if (!lookups.results[i]) lookups.stops[i].emit(asio::cancellation_type::terminal);
}

// Sleeps until a lookup ends or the caller cancels; true when cancelled.
asio::awaitable<bool> waitForChange(Lookups& lookups) {
    // The timer never expires by itself, so its wait ends by cancellation, which the tuple form
    // delivers as an error code instead of an exception.
    co_await lookups.wake.async_wait(asTuple);
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

Error noneAnswered(const std::vector<BaseUrl>& candidates, const Lookups& lookups) {
    std::string text = "HTTP ";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) text += "; ";
        text += urlText(candidates[i]) + ": ";
        text += lookups.results[i] ? describe(*lookups.results[i]) : "cancelled";
    }
    return Error(std::move(text));
}

}  // namespace

asio::awaitable<Result<JoinEndpoint>> findJoin(std::string host, std::int64_t port, std::chrono::nanoseconds timeout) {
    const auto candidates = joinCandidates(host, port);
    if (!candidates) co_return candidates.error();
    const auto executor = co_await asio::this_coro::executor;
    // The lookups must be stopped and awaited even when our caller cancels.
    co_await asio::this_coro::throw_if_cancelled(false);

    auto lookups = std::make_shared<Lookups>(executor, candidates.value().size());
    for (std::size_t i = 0; i < candidates.value().size(); ++i) {
        HttpRequest request{Method::get, candidates.value()[i], "/v1/join", {}, {}};
        // Counted before the spawn, so that the completion handler can never lower the count
        // first.
        ++lookups->running;
        asio::co_spawn(executor, lookup(lookups, i, std::move(request), timeout),
                       asio::bind_cancellation_slot(lookups->stops[i].slot(),
                                                    async::logEscaped("NetherNet signaling lookup", [lookups] {
                                                        --lookups->running;
                                                        lookups->wake.cancel();
                                                    })));
    }

    Decision decision = decide(*lookups);
    bool cancelled = false;
    while (!decision.decided && !cancelled) {
        cancelled = co_await waitForChange(*lookups);
        decision = decide(*lookups);
    }
    // Lookups ranked after the winner may still be running, as may any of them when the caller
    // cancelled. The loop below returns only when each completion handler has run.
    stopRunning(*lookups);
    while (lookups->running > 0) co_await waitForChange(*lookups);

    // The decision was recomputed after the last wait, so a winner that was known by the time of
    // the cancellation is still returned.
    if (cancelled && !decision.decided) co_return Error("cancelled");
    if (!decision.winner) co_return noneAnswered(candidates.value(), *lookups);
    const std::size_t winner = *decision.winner;
    co_return JoinEndpoint{candidates.value()[winner], std::move(lookups->results[winner]->value().body)};
}

asio::awaitable<Result<std::string>> postOffer(BaseUrl base, std::uint64_t networkId, std::string offerSdp,
                                               std::chrono::nanoseconds timeout) {
    HttpRequest request{Method::post, std::move(base), "/v1/join/" + std::to_string(networkId), "application/sdp",
                        std::move(offerSdp)};
    auto result = co_await fetch(std::move(request), timeout);
    if (!result) co_return Error::wrap("could not send the offer", result.error());
    HttpReply& reply = result.value();
    if (!isSuccess(reply.status))
        co_return Error("remote refused the offer: " + describeReply(reply, offerSnippetBytes));
    // The reply body is the SDP answer, so an empty 200 or a 204 is an error too.
    if (reply.body.empty())
        co_return Error("remote refused the offer: status " + std::to_string(reply.status) + " without an answer");
    co_return std::move(reply.body);
}

}  // namespace velderhop::signaling
