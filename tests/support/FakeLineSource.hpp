// DNS-SD tool runs in memory: each run is recorded with its arguments, and the test feeds it lines as
// the tool would print them. Lines are delivered on the test's thread, at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/LineSource.hpp"

namespace orvane::test {

class FakeLineSource final : public LineSource {
  public:
    struct Run {
        std::vector<std::string> arguments;
        LineHandler onLine;
        bool terminated = false;
    };

    // Runs whose arguments begin with this one ("-B", "-L") fail to start.
    void failRuns(std::string firstArgument);

    // Every run started, in order.
    std::vector<std::shared_ptr<Run>> runs() const;
    // The last run with these arguments; null when there is none.
    std::shared_ptr<Run> find(const std::vector<std::string>& arguments) const;
    std::shared_ptr<Run> lookup(const std::string& name) const;
    std::shared_ptr<Run> browse() const;
    std::size_t runningCount() const;

    // Gives the run one line, or several joined by line feeds; ignored once the run is terminated.
    static void print(const std::shared_ptr<Run>& run, const std::string& text);

    std::unique_ptr<LineRun> run(std::vector<std::string> arguments, LineHandler onLine) override;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Run>> runs_;
    std::vector<std::string> failing_;
};

}  // namespace orvane::test
