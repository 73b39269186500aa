// The DNS-SD command-line tool's output, line by line: each run is a process of the tool at a path
// that a setting can change, with its standard output read on a thread of the run. Every process is
// started with PR_SET_PDEATHSIG, so it ends when this process ends, however that happens.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/LineSource.hpp"

namespace orvane {

class DnsSdToolLineSource final : public LineSource {
  public:
    static constexpr std::string_view defaultPath = "/usr/bin/dns-sd";
    // The user-defaults key (text) that names another path for the tool.
    static constexpr std::string_view pathKey = "Orvane.dnsSdToolPath";

    // A source for the tool at `path`; null when no executable file is there.
    static std::shared_ptr<DnsSdToolLineSource> open(std::string path);
    // Stops the launcher; runs still going end as their processes get SIGTERM.
    ~DnsSdToolLineSource() override;
    DnsSdToolLineSource(const DnsSdToolLineSource&) = delete;
    DnsSdToolLineSource& operator=(const DnsSdToolLineSource&) = delete;

    const std::string& path() const { return path_; }

    // Null when the process cannot be started. Invalid UTF-8 in the output becomes U+FFFD; a partial
    // last line is dropped at the end of the output. terminate() sends SIGTERM (SIGKILL after two
    // seconds) and reaps the process.
    std::unique_ptr<LineRun> run(std::vector<std::string> arguments, LineHandler onLine) override;

  private:
    struct Launcher;
    explicit DnsSdToolLineSource(std::string path);

    std::string path_;
    std::unique_ptr<Launcher> launcher_;
};

}  // namespace orvane
