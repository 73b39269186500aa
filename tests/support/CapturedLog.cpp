/*
 * Puts a collecting sink in place of the current one and restores that one on destruction, so
 * nested captures must end in reverse order. The sink's own mutex guards the lines.
 */
#include "tests/support/CapturedLog.hpp"

namespace orvane::test {

class CapturedLog::Sink final : public LogSink {
  public:
    void write(LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex);
        lines.push_back({level, std::string(message)});
    }
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

// sink_ is declared before previous_, so it exists when setLogSink takes it.
CapturedLog::CapturedLog() : sink_(std::make_shared<Sink>()), previous_(setLogSink(sink_)) {}

CapturedLog::~CapturedLog() {
    setLogSink(previous_);
}

std::vector<LogLine> CapturedLog::lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

std::vector<LogLine> CapturedLog::matching(const std::string& text) const {
    std::vector<LogLine> found;
    // Searches the copy lines() returns, without holding the lock.
    for (auto& line : lines()) {
        if (line.message.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

void CapturedLog::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
}

}  // namespace orvane::test
