/*
 * Exercises the coroutine mutex, the wait group and the read deadline on an io_context that the
 * test thread itself drives. Nothing runs until the test calls poll(), run() or runContained(), so
 * each test decides how far its coroutines have got before it acts. poll() runs what is ready and
 * returns, which leaves a coroutine parked at its co_await; run() then carries on until no work is
 * left. Locals captured by reference stay valid because the loop is drained before they go out of
 * scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/async_mutex.hpp"
#include "async/read_deadline.hpp"
#include "async/task.hpp"
#include "async/wait_group.hpp"

namespace velderhop::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderAndNobodyOvertakes) {
    asio::io_context io;
    AsyncMutex mu(io.get_executor());
    std::string order;
    auto holder = [&]() -> asio::awaitable<void> {
        auto lock = co_await mu.scoped();
        // The 20 ms suspension lets a, b and c all reach scoped() and queue. If the mutex let them
        // through while it was held, their letters would come before 'H'.
        asio::steady_timer t(io, 20ms);  // suspends while holding the lock
        co_await t.async_wait(asio::use_awaitable);
        // Appended before the guard is destroyed at the end of the coroutine, so 'H' precedes
        // whatever the next owner writes.
        order += 'H';
    };
    auto waiter = [&](char name) -> asio::awaitable<void> {
        auto lock = co_await mu.scoped();
        order += name;
    };
    asio::co_spawn(io, holder(), asio::detached);
    asio::co_spawn(io, waiter('a'), asio::detached);
    asio::co_spawn(io, waiter('b'), asio::detached);
    asio::co_spawn(io, waiter('c'), asio::detached);
    io.run();
    EXPECT_EQ(order, "Habc");
    EXPECT_FALSE(mu.locked());
}

TEST(AsyncMutex, ReleasedLockGoesToTheQueuedWaiterNotToATryLock) {
    asio::io_context io;
    AsyncMutex mu(io.get_executor());
    ASSERT_TRUE(mu.try_lock());
    bool waiterRan = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await mu.lock();
        waiterRan = true;
        mu.unlock();
    }, asio::detached);
    // Takes the coroutine as far as its wait in lock(). Without this the queue would be empty at
    // unlock(), the lock would become free and the try_lock below would succeed.
    io.poll();
    mu.unlock();
    // The waiter owns the lock from unlock() on, although its coroutine has not been resumed yet:
    // waiterRan turns true only in the run() that follows.
    EXPECT_FALSE(mu.try_lock()) << "the lock was handed to the waiter";
    io.run();
    EXPECT_TRUE(waiterRan);
    EXPECT_FALSE(mu.locked());
}

// The hot paths' way in: a guard only when the lock is free, and that guard
// releases it to the next waiter like any other.
TEST(AsyncMutex, TryScopedGuardsOnlyAFreeLockAndHandsItOnWhenDropped) {
    asio::io_context io;
    AsyncMutex mu(io.get_executor());
    auto held = mu.tryScoped();
    ASSERT_TRUE(held);
    EXPECT_TRUE(mu.locked());
    EXPECT_FALSE(mu.tryScoped()) << "a held lock gave a second guard";

    bool waiterRan = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto lock = co_await mu.scoped();
        waiterRan = true;
    }, asio::detached);
    io.poll();
    EXPECT_FALSE(waiterRan);
    // Drops the guard while one coroutine is queued, so ownership passes on and the mutex is never
    // free in between.
    held.reset();
    EXPECT_FALSE(mu.tryScoped()) << "the lock was handed to the waiter";
    io.run();
    EXPECT_TRUE(waiterRan);
    EXPECT_FALSE(mu.locked());
    // With the queue empty the lock is free again. The guard returned here is a temporary and
    // releases it at the end of the statement.
    EXPECT_TRUE(mu.tryScoped());
}

TEST(WaitGroup, WaitReturnsOnceEveryTaskIsDone) {
    asio::io_context io;
    WaitGroup wg(io.get_executor());
    // Counted before the waiter is spawned; a wait on a zero count would have nothing to hold it
    // back.
    wg.add(2);
    bool waited = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await wg.wait();
        waited = true;
    }, asio::detached);
    io.poll();
    // Brings the count from 2 to 1. The poll after it gives a waiter woken too early the chance to
    // run and be noticed.
    wg.done();
    io.poll();
    EXPECT_FALSE(waited);
    wg.done();
    io.run();
    EXPECT_TRUE(waited);
}

// As the relay spawns its tasks: tasks that throw, inside or while starting an
// operation, are logged and still count down, so the wait (Stop's) returns.
TEST(WaitGroup, TasksThatThrowStillCountDown) {
    asio::io_context io;
    WaitGroup wg(io.get_executor());
    // One count for each of the three spawned tasks, taken up front. Each is given back by the
    // callback passed to logEscaped, not by the task's body, so a throw cannot skip it.
    wg.add(3);
    auto throwsInside = []() -> asio::awaitable<void> {
        co_await asio::post(asio::use_awaitable);
        throw std::runtime_error("boom");
    };
    auto throwsWhileStarting = []() -> asio::awaitable<void> {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [](auto&&) { throw std::length_error("too large"); }, asio::use_awaitable);
    };
    auto fine = []() -> asio::awaitable<void> { co_return; };
    bool waited = false;
    ::testing::internal::CaptureStderr();
    asio::co_spawn(io, throwsInside(), logEscaped("relay task failed", [&] { wg.done(); }));
    asio::co_spawn(io, throwsWhileStarting(), logEscaped("relay task failed", [&] { wg.done(); }));
    asio::co_spawn(io, fine(), logEscaped("relay task failed", [&] { wg.done(); }));
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await wg.wait();
        waited = true;
    }, logEscaped("stop"));
    // The exception thrown while starting an operation leaves the io_context's run, not the task.
    // It is logged here under "unexpected error", and the loop goes on so that the waiter can
    // still finish.
    runContained(io, [&] { return waited; }, "unexpected error");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waited);
    EXPECT_EQ(wg.count(), 0);
    EXPECT_NE(log.find(" relay task failed: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" unexpected error: too large\n"), std::string::npos) << log;
}

TEST(ReadDeadline, TellsATimeOutFromAClosedSocketAndFromData) {
    asio::io_context io;
    using asio::ip::udp;
    udp::socket socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    udp::socket peer(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    ReadDeadline deadline(io.get_executor(), 30ms);
    // The close must win on a loaded machine too: no margin of milliseconds.
    ReadDeadline patient(io.get_executor(), 1s);
    std::vector<boost::system::error_code> results;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        results.push_back(co_await deadline.waitReadable(socket));  // nothing comes
        peer.send_to(asio::buffer("x", 1), socket.local_endpoint());
        results.push_back(co_await patient.waitReadable(socket));  // data
        char byte;
        // Takes the byte out of the socket; left there, it would make the next wait report data at
        // once.
        socket.receive(asio::buffer(&byte, 1));
        // Only queued here: this coroutine holds the thread until it suspends in the wait below,
        // so the close finds that wait already pending.
        asio::post(io, [&] { socket.close(); });
        results.push_back(co_await patient.waitReadable(socket));  // closed while waiting
    }, asio::detached);
    io.run();
    // Guards the indexing below. A detached coroutine discards its exception, so a throw halfway
    // would show only as missing results.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], asio::error::timed_out);
    EXPECT_FALSE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_NE(results[2], asio::error::timed_out);
}

}  // namespace
}  // namespace velderhop::async
