// What the front end's tests share: a headless X server of the test's own, and the lines a program
// printed.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/integration/Network/ChildProcess.hpp"

namespace orvane::test {

// A headless X server started for one test and stopped by its process id, also when the test fails.
class PrivateXServer {
  public:
    PrivateXServer() {
        ChildProcess start({ORVANE_SOURCE_DIR "/scripts/headless-x", "start"});
        const auto line =
            start.lineWhere([](const std::string& line) { return line.starts_with("DISPLAY="); });
        if (line) {
            name_ = line->substr(8, line->find(' ') - 8);
            pid_ = std::stoi(line->substr(line->find("PID=") + 4));
        }
    }
    ~PrivateXServer() { stop(); }

    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0; }
    void stop() {
        if (pid_ > 0) {
            ChildProcess({ORVANE_SOURCE_DIR "/scripts/headless-x", "stop", std::to_string(pid_)}).wait();
            pid_ = 0;
        }
    }

  private:
    std::string name_;
    int pid_ = 0;
};

// Output lines of a program, kept as they are read.
struct Transcript {
    std::vector<std::string> lines;

    // Reads up to the first line that contains `text`; false when none comes.
    bool waitFor(ChildProcess& program, const std::string& text) {
        return program
            .lineWhere([&](const std::string& line) {
                lines.push_back(line);
                return line.find(text) != std::string::npos;
            })
            .has_value();
    }
    void readToEnd(ChildProcess& program) {
        std::string rest = program.readToEnd();
        for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
            lines.push_back(rest.substr(0, end));
        }
    }
    long count(const std::string& text) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

}  // namespace orvane::test
