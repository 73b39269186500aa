// While `orvane-extender-cli extend` runs, it holds the application's single-instance socket so that
// the desktop application does not take the extend role beside it (two extenders would fight over the
// same viewers). On the socket it answers "role" with "extend", "describe" and "program". Where the
// application holds the socket already (in the monitor role), the claim is a connection to it that
// says "extender" and stays open for as long as the command runs.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "tools/cli/ApplicationRole.hpp"

namespace orvane::cli {

class ExtenderClaim {
  public:
    // What answers "program" on the socket.
    static constexpr const char* programName = "orvane-extender-cli";

    // Takes the socket (replacing one that nobody answers on), or tells the application that holds it;
    // none when neither works (the command then runs unclaimed).
    static std::unique_ptr<ExtenderClaim> take(const std::string& socketPath = applicationSocketPath());
    ~ExtenderClaim();
    ExtenderClaim(const ExtenderClaim&) = delete;
    ExtenderClaim& operator=(const ExtenderClaim&) = delete;

    // True when this process listens on the socket, false when it told the application.
    bool listening() const { return listener_ >= 0; }

  private:
    ExtenderClaim(std::string path, int listener, int connection);
    void serve();

    std::string path_;
    int listener_;
    int connection_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace orvane::cli
