// What the front-end tests share: a runtime folder and a headless X server of the test's own, and the
// transcript of a program's output lines.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/integration/Network/ChildProcess.hpp"

namespace orvane::test {

// An XDG_RUNTIME_DIR of the test program's own (mode 0700), set in its environment for every program
// it starts, so that the application's single-instance socket the front end asks and holds is theirs
// alone: an application running in the user's session neither answers them nor sees them. Made before
// main() in every test program that includes this header, removed at its exit.
class PrivateRuntimeFolder {
  public:
    PrivateRuntimeFolder() {
        std::string path = (std::filesystem::temp_directory_path() / "orvane-runtime-XXXXXX").string();
        if (::mkdtemp(path.data())) {
            path_ = std::move(path);
            ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~PrivateRuntimeFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline const PrivateRuntimeFolder privateRuntimeFolder;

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

// The port of a monitor's "listening on port N" line.
inline std::string listeningPort(const std::string& line) {
    const std::string words = "listening on port ";
    const auto at = line.find(words);
    return at == std::string::npos ? std::string() : line.substr(at + words.size());
}

// How many modes of the front end's virtual displays the X server still has.
inline long virtualDisplayModes(const std::string& display) {
    ChildProcess xrandr({"env", "DISPLAY=" + display, "xrandr", "--verbose"});
    const std::string output = xrandr.readToEnd();
    xrandr.wait();
    long count = 0;
    for (auto at = output.find("orvane-"); at != std::string::npos; at = output.find("orvane-", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace orvane::test
