#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>

namespace velderhop {

// Collapses a burst of one log line. The first line of a kind and cause is
// written as it is; repeats within the window after it are only counted; once
// the window has passed, one summary line follows:
//   "<first line> (repeated 271 times in the last 10 s)"
// with ", also for others" before the ")" when some repeats were about
// another subject (another console). The key is the kind and the cause, not
// the subject: one cause (the network is down) hitting many consoles is one
// fault to the reader, and a flood from many source ports stays a few lines.
//
// A repeat costs a search of a few entries and a clock read: no lock, no
// allocation, no formatting. Not thread-safe: each owner keeps its own, used
// on its own thread.
class LogRepeats {
public:
    using Clock = std::chrono::steady_clock;
    using Cause = std::variant<boost::system::error_code, std::string_view>;

    explicit LogRepeats(Clock::duration window = std::chrono::seconds(10),
                        std::function<Clock::time_point()> now = Clock::now,
                        std::function<void(std::string_view)> write = nullptr);
    LogRepeats(const LogRepeats&) = delete;
    LogRepeats& operator=(const LogRepeats&) = delete;
    ~LogRepeats();

    // Writes the line `format()` makes unless it repeats `kind` and `cause`
    // within the window. `subject` tells apart what the line is about.
    template <class Format>
    void log(std::string_view kind, const Cause& cause, std::uint64_t subject, Format&& format) {
        if (!counted(kind, cause, subject)) admit(kind, cause, subject, format());
    }

    // Writes the summaries whose window has passed; ends finished bursts.
    void flushDue();
    // Writes every pending summary now, as at shutdown.
    void flushAll();
    // When flushDue has something to write next, or nothing.
    std::optional<Clock::time_point> nextDue() const;

private:
    struct Burst {
        std::string kind;
        boost::system::error_code code;
        std::string text;  // the cause when it is a text
        bool isCode;
        std::uint64_t subject;
        std::string firstLine;
        Clock::time_point start;
        Clock::time_point end;
        std::uint64_t repeats = 0;
        bool others = false;
    };

    Burst* find(std::string_view kind, const Cause& cause);
    bool counted(std::string_view kind, const Cause& cause, std::uint64_t subject);
    void admit(std::string_view kind, const Cause& cause, std::uint64_t subject, std::string line);
    void summarise(Burst& burst, Clock::time_point now);

    Clock::duration window_;
    std::function<Clock::time_point()> now_;
    std::function<void(std::string_view)> write_;
    std::vector<Burst> bursts_;
};

}  // namespace velderhop
