/*
 * Formats printf-style messages and hands each one to a single process-wide sink. kitLog copies
 * the sink pointer under sinkMutex and writes after letting go of the lock, so a slow sink does
 * not hold up setLogSink, and a sink replaced meanwhile lives until the write is done. Until a
 * sink is installed, the shared standard error sink is used.
 */
#include "OrvaneKit/Runtime/KitLog.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace orvane {

namespace {

class StderrSink final : public LogSink {
  public:
    void write(LogLevel level, std::string_view message) override {
        const auto now = std::chrono::system_clock::now();
        const auto time = std::chrono::system_clock::to_time_t(now);
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm utc{};
        gmtime_r(&time, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        const auto levelName = logLevelName(level);
        // One fprintf per line so that lines of different threads do not interleave.
        std::fprintf(stderr, "%s.%03dZ orvane[%d] %.*s %.*s: %.*s\n", stamp, static_cast<int>(millis),
                     static_cast<int>(getpid()), static_cast<int>(levelName.size()), levelName.data(),
                     static_cast<int>(kitCategory.size()), kitCategory.data(),
                     static_cast<int>(message.size()), message.data());
    }
};

std::mutex sinkMutex;
// Built on first use, so logging during the static initialisation of other files finds a sink. The
// reference is to shared state: use it with sinkMutex held.
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = stderrLogSink();
    return sink;
}

}  // namespace

std::shared_ptr<LogSink> stderrLogSink() {
    static const std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
    return sink;
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    // The move leaves the slot null; the lock is kept until the next line fills it, so kitLog
    // cannot pick up a null sink.
    auto previous = std::move(currentSink());
    currentSink() = sink ? std::move(sink) : stderrLogSink();
    return previous;
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::defaultLevel:
            return "default";
        case LogLevel::info:
            return "info";
        case LogLevel::error:
            return "error";
    }
    return "default";
}

void kitLog(LogLevel level, const char* format, ...) {
    char small[512];
    std::string large;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, and a long message needs a second pass, so the copy is
    // taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string_view message;
    if (length < 0) {
        // Formatting failed: the bare format string is logged, with its placeholders unfilled.
        message = format;
    } else if (static_cast<size_t>(length) < sizeof small) {
        message = std::string_view(small, static_cast<size_t>(length));
    } else {
        // The extra character is for the terminator vsnprintf writes. A length of 511 still fits
        // the small buffer; 600 makes this 601 characters, cut back to 600 afterwards.
        large.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        large.resize(static_cast<size_t>(length));
        message = large;
    }
    va_end(again);

    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = currentSink();
    }
    sink->write(level, message);
}

}  // namespace orvane
