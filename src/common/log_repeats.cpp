/*
 * Collapses repeated log lines with a short list of bursts keyed by kind and cause. log() asks
 * counted() first, which absorbs a repeat; if it declines, the line is formatted and admit()
 * writes it and opens or restarts the burst. A summary is written when a repeat comes after its
 * window or when the owner flushes, so a burst that goes quiet reports only if flushDue() or
 * flushAll() is called or the object is destroyed.
 */
#include "common/log_repeats.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace velderhop {

namespace {

// Distinct kinds and causes at one time; past this, lines are written as they
// come rather than tracked without bound.
constexpr std::size_t maxBursts = 64;

}  // namespace

LogRepeats::LogRepeats(Clock::duration window, std::function<Clock::time_point()> now,
                       std::function<void(std::string_view)> write)
    : window_(window), now_(std::move(now)), write_(write ? std::move(write) : [](std::string_view line) {
          logLine(line);
      }) {}

LogRepeats::~LogRepeats() {
    // A destructor must not throw, and the writer might.
    try {
        flushAll();
    } catch (...) {
    }
}

LogRepeats::Burst* LogRepeats::find(std::string_view kind, const Cause& cause) {
    for (Burst& b : bursts_) {
        if (b.kind != kind) continue;
        // A code matches only a burst that holds a code, and a text only one that holds a text, so
        // the unused field of a burst is not compared.
        if (const auto* code = std::get_if<boost::system::error_code>(&cause)) {
            if (b.isCode && b.code == *code) return &b;
        } else if (!b.isCode && b.text == std::get<std::string_view>(cause)) {
            return &b;
        }
    }
    return nullptr;
}

bool LogRepeats::counted(std::string_view kind, const Cause& cause, std::uint64_t subject) {
    Burst* burst = find(kind, cause);
    if (!burst) return false;
    const auto now = now_();
    // The end is outside the window. With a 10 s window opened at 0 s, a repeat at 9.9 s is just
    // counted; one at 10 s first writes the pending summary, then counts as the first repeat of
    // the next window.
    if (now >= burst->end) {
        if (burst->repeats == 0) return false;  // the burst is over: a new first line
        summarise(*burst, now);
    }
    ++burst->repeats;
    if (subject != burst->subject) burst->others = true;
    return true;
}

void LogRepeats::admit(std::string_view kind, const Cause& cause, std::uint64_t subject, std::string line) {
    // Written before any bookkeeping, so the line comes out even when the list is full; `line` is
    // moved from further down.
    write_(line);
    const auto now = now_();
    Burst* burst = find(kind, cause);
    if (!burst) {
        // Flushing may free entries whose window has passed. It also moves elements of the vector,
        // which is harmless here because no burst was found to point at.
        if (bursts_.size() >= maxBursts) flushDue();
        if (bursts_.size() >= maxBursts) return;
        Burst fresh;
        // The kind and a text cause arrive as views that may end with the call, so the burst keeps
        // its own copies.
        fresh.kind = std::string(kind);
        fresh.isCode = std::holds_alternative<boost::system::error_code>(cause);
        if (fresh.isCode) fresh.code = std::get<boost::system::error_code>(cause);
        else fresh.text = std::string(std::get<std::string_view>(cause));
        bursts_.push_back(std::move(fresh));
        burst = &bursts_.back();
    }
    burst->subject = subject;
    burst->firstLine = std::move(line);
    burst->start = now;
    burst->end = now + window_;
    burst->repeats = 0;
    burst->others = false;
}

// The summary of the window that ends now; the burst goes on in a new window
// that starts here, so steady failure gives one line per window.
void LogRepeats::summarise(Burst& burst, Clock::time_point now) {
    using namespace std::chrono;
    // Repeats were counted only inside the window, so a late flush must not claim a longer time.
    // The seconds are rounded to the nearest, at least 1: 9.6 s gives 10 and 0.2 s gives 1.
    const auto covered = std::min(now - burst.start, window_);
    const auto secs = std::max<long long>(1, duration_cast<seconds>(covered + milliseconds(500)).count());
    std::string line = burst.firstLine;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    line += " (repeated " + std::to_string(burst.repeats) + (burst.repeats == 1 ? " time" : " times") +
            " in the last " + std::to_string(secs) + " s" + (burst.others ? ", also for others" : "") + ")";
    write_(line);
    burst.repeats = 0;
    burst.others = false;
    burst.start = now;
    burst.end = now + window_;
}

void LogRepeats::flushDue() {
    const auto now = now_();
    for (Burst& b : bursts_)
        if (now >= b.end && b.repeats > 0) summarise(b, now);
    // A burst summarised just above has a new window and stays; one that passed a whole window
    // without repeats goes.
    std::erase_if(bursts_, [now](const Burst& b) { return now >= b.end && b.repeats == 0; });
}

void LogRepeats::flushAll() {
    const auto now = now_();
    for (Burst& b : bursts_)
        if (b.repeats > 0) summarise(b, now);
    bursts_.clear();
}

std::optional<LogRepeats::Clock::time_point> LogRepeats::nextDue() const {
    std::optional<Clock::time_point> due;
    // Bursts without repeats are skipped: they have nothing to write and need no wake-up.
    for (const Burst& b : bursts_)
        if (b.repeats > 0 && (!due || b.end < *due)) due = b.end;
    return due;
}

}  // namespace velderhop
