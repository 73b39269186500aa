// A program a test starts: its standard output and error are read line by line, and it is ended by its
// process id when the test lets go of it, also when the test fails.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

class ChildProcess {
  public:
    // Starts the program (looked up on PATH) with the test's environment.
    explicit ChildProcess(std::vector<std::string> argv);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    // Ends the program: SIGTERM, and SIGKILL if it has not gone within five seconds.
    ~ChildProcess();

    // The next line of output that satisfies the predicate, skipping others; none once the program
    // has closed its output or `patience` has passed.
    std::optional<std::string> lineWhere(const std::function<bool(const std::string&)>& predicate);
    // Everything it writes until it exits; then its exit status.
    std::string readToEnd();
    int wait();
    void stop();

    pid_t pid() const { return pid_; }

    // The argv that runs a command inside host `host` of the private network (scripts/private-net).
    static std::vector<std::string> inHost(int host, std::vector<std::string> command);

  private:
    bool readSome();

    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// A variable of the private network's environment; the test fails when it is missing.
std::string networkVariable(const std::string& name);

}  // namespace orvane::test
