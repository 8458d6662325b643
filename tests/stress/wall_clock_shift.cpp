// Preloaded into the program by the clock-jump case: shifts the wall clock
// that clock_gettime reads (std::chrono::system_clock), and nothing else, by
// the seconds written in the file that VELDERHOP_WALL_CLOCK_SHIFT names. The
// monotonic clock and every timer are left alone, as a real step of the
// system clock leaves them: libfaketime also moves absolute timerfd
// deadlines, which stalls Asio's timers at random.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

// libc's own, through the vDSO: the monotonic reads stay as cheap as without
// us. No function-local static: its guard would pull the C++ runtime into
// this library, and the program would take operator new and delete from it.
std::atomic<ClockGettime> real{nullptr};

ClockGettime realClockGettime() {
    ClockGettime found = real.load();
    if (!found) {
        found = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
        real.store(found);
    }
    return found;
}

// The file is read again at most this often, so the case's steps take
// effect within it while the program's clock reads cost no file I/O.
constexpr long rereadNanos = 50'000'000;

std::atomic<long> shift{0};
std::atomic<long> readAt{-rereadNanos};

// The file's signed whole seconds; the last good value while it is being
// rewritten or cannot be read.
long shiftSeconds() {
    timespec now{};
    realClockGettime()(CLOCK_MONOTONIC, &now);
    const long nowNanos = now.tv_sec * 1'000'000'000L + now.tv_nsec;
    if (nowNanos - readAt.load() < rereadNanos) return shift.load();
    readAt.store(nowNanos);
    const char* path = std::getenv("VELDERHOP_WALL_CLOCK_SHIFT");
    if (!path) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shift.load();
    char text[32];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return shift.load();
    text[n] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return shift.load();
    shift.store(value);
    return value;
}

bool isWallClock(clockid_t clock) { return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE; }

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
    const int rc = realClockGettime()(clock, ts);
    if (rc == 0 && isWallClock(clock)) ts->tv_sec += shiftSeconds();
    return rc;
}
