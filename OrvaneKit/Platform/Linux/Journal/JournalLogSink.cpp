/*
 * Sends log messages to the systemd journal with their level, subsystem and category as fields, or
 * to standard error where no writable journal socket exists. useSystemLog() makes that choice
 * once, through makeSystemLogSink(), and installs the result; after that a journal write falls
 * back by itself when a send fails.
 */
#include "OrvaneKit/Platform/Linux/Journal/JournalLogSink.hpp"

#include <sys/syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <string>

namespace orvane::linux_backend {

namespace {

int priorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::defaultLevel:
            return LOG_NOTICE;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::error:
            return LOG_ERR;
    }
    return LOG_NOTICE;
}

class JournalLogSink final : public LogSink {
  public:
    void write(LogLevel level, std::string_view message) override {
        // The "%s" below reads up to a NUL, which a string_view does not promise to have, hence
        // the copy.
        const std::string text(message);
        const int failed = sd_journal_send(
            "MESSAGE=%s", text.c_str(), "PRIORITY=%d", priorityOf(level), "SYSLOG_IDENTIFIER=orvane-extender",
            "SUBSYSTEM=%.*s", static_cast<int>(kitSubsystem.size()), kitSubsystem.data(), "CATEGORY=%.*s",
            static_cast<int>(kitCategory.size()), kitCategory.data(), nullptr);
        if (failed < 0) {
            stderrLogSink()->write(level, message);  // the journal went away: keep the message
        }
    }
};

}  // namespace

std::shared_ptr<LogSink> makeSystemLogSink() {
    if (access("/run/systemd/journal/socket", W_OK) == 0) {
        return std::make_shared<JournalLogSink>();
    }
    return stderrLogSink();
}

void useSystemLog() {
    setLogSink(makeSystemLogSink());
}

}  // namespace orvane::linux_backend
