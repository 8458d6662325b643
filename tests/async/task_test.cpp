// Tasks whose exceptions escape: logged, contained, and their end still counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"

namespace velderhop::async {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;

asio::awaitable<void> throwsInside() {
    // Suspends once, so the throw comes from a resumed coroutine and reaches the completion
    // handler given to co_spawn.
    co_await asio::post(asio::use_awaitable);
    throw std::runtime_error("boom");
}

// An operation whose start throws: Asio lets that leave run(), not the task.
asio::awaitable<void> throwsWhileStarting() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [](auto&&) { throw std::length_error("field value too large"); }, asio::use_awaitable);
}

asio::awaitable<void> cancelled() {
    throw boost::system::system_error(asio::error::operation_aborted);
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call to cancelled() itself, before there was a task to spawn.
    co_return;
}

TEST(LogEscapedTest, ExceptionIsLoggedAndTheEndCounted) {
    asio::io_context io;
    int ended = 0;
    ::testing::internal::CaptureStderr();
    asio::co_spawn(io, throwsInside(), logEscaped("relay task failed", [&] { ++ended; }));
    // A cancelled task counts as ended like the other, but its error is not logged: cancellation
    // is an ordinary way to end.
    asio::co_spawn(io, cancelled(), logEscaped("relay task failed", [&] { ++ended; }));
    // The condition is never true, so the call returns because the io_context has run out of work,
    // with both tasks finished.
    runContained(io, [] { return false; }, "unexpected error");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, 2);
    EXPECT_THAT(log, HasSubstr(" relay task failed: boom\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Operation canceled")));
}

TEST(LogEscapedTest, ThrowWhileStartingAnOperationIsContained) {
    asio::io_context io;
    int ended = 0;
    bool otherRan = false;
    ::testing::internal::CaptureStderr();
    asio::co_spawn(io, throwsWhileStarting(), logEscaped("control page error", [&] { ++ended; }));
    // Queued behind the task that throws, so it runs only if the loop is resumed after the
    // exception was caught.
    asio::post(io, [&] { otherRan = true; });
    runContained(io, [] { return false; }, "unexpected error");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, 1);  // the dropped task still counts as ended
    EXPECT_TRUE(otherRan);
    EXPECT_THAT(log, HasSubstr(" unexpected error: field value too large\n"));
}

}  // namespace
}  // namespace velderhop::async
