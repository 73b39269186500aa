// What KWin's backends share: the Wayland socket they reach KWin on, the record of the virtual outputs
// this program made there (their names, owners and identities: KWin's virtual outputs carry no EDID),
// and the screen casts of those outputs that run in this process, by display number. Displays are
// numbered as on sway, by a hash of the output's name (wlroots::outputDisplayID).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencast.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"

namespace orvane::kwin {

class KWinScreencastSession {
  public:
    // `socket` as WAYLAND_DISPLAY names it (empty: $WAYLAND_DISPLAY); `recordFolder` empty: the default.
    KWinScreencastSession(std::string socket, std::string recordFolder);

    const std::string& socket() const { return socket_; }
    const wlroots::OutputRecord& record() const { return record_; }

    // A name for a new virtual output of this process, unique among the outputs of every copy.
    std::string newOutputName();

    void add(DisplayID display, std::weak_ptr<KWinScreencast> cast);
    void remove(DisplayID display);
    // The cast of our virtual output `display`, if it runs in this process.
    std::shared_ptr<KWinScreencast> virtualOutput(DisplayID display) const;

  private:
    std::string socket_;
    wlroots::OutputRecord record_;
    mutable std::mutex mutex_;
    std::uint64_t made_ = 0;
    std::map<DisplayID, std::weak_ptr<KWinScreencast>> casts_;
};

// The path of the compositor's socket that `socket` names (relative names live in $XDG_RUNTIME_DIR).
std::string socketPath(const std::string& socket);

}  // namespace orvane::kwin
