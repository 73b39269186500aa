// Collects the kit's log lines while it lives, for tests that check what was logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::test {

struct LogLine {
    LogLevel level;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

class CapturedLog {
  public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogLine> lines() const;
    // Lines whose message contains the text.
    std::vector<LogLine> matching(const std::string& text) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace orvane::test
