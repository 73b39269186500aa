// The kit's logger: printf-style messages at three levels, written to the installed sink (journald
// in the application, see Platform/Linux/Journal; standard error until one is installed).
#pragma once

#include <memory>
#include <string_view>

namespace orvane {

enum class LogLevel { defaultLevel, info, error };

// The subsystem and category every kit message is filed under.
inline constexpr std::string_view kitSubsystem = "org.orvane.OrvaneExtender";
inline constexpr std::string_view kitCategory = "session";

class LogSink {
  public:
    virtual ~LogSink() = default;
    // Called from any thread, one whole message at a time.
    virtual void write(LogLevel level, std::string_view message) = 0;
};

void kitLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the sink; nullptr puts back standard error. Answers the sink that was installed before.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// Writes "<time> orvane[<pid>] <level> session: <message>" lines to standard error.
std::shared_ptr<LogSink> stderrLogSink();

std::string_view logLevelName(LogLevel level);

}  // namespace orvane
