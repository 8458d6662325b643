// Preloaded into the program by the clock-jump case: shifts the wall clock
// that clock_gettime reads (std::chrono::system_clock), and nothing else, by the seconds written in the file that
// VELDERHOP_WALL_CLOCK_SHIFT names (read at every call, so the case can step
// it while the program runs). The monotonic clock and every timer are left
// alone, as a real step of the system clock leaves them: libfaketime also
// moves absolute timerfd deadlines, which stalls Asio's timers at random.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<long> lastShift{0};

// The file's signed whole seconds; the last good value while it is being
// rewritten or cannot be read.
long shiftSeconds() {
    const char* path = std::getenv("VELDERHOP_WALL_CLOCK_SHIFT");
    if (!path) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastShift.load();
    char text[32];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return lastShift.load();
    text[n] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return lastShift.load();
    lastShift.store(value);
    return value;
}

bool isWallClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* ts) {
    const long rc = ::syscall(SYS_clock_gettime, clock, ts);
    if (rc == 0 && isWallClock(clock)) ts->tv_sec += shiftSeconds();
    return static_cast<int>(rc);
}

}  // extern "C"
