// KWin's outputs as its output-device protocol describes them (name, make, model, serial, position,
// scale, modes, enabled state), in KWin's output order (the primary output first), kept current by a
// thread of its own on a Wayland connection of their own; and changes to them applied as one output
// management transaction, which KWin takes or refuses whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"

namespace orvane::wlroots {
class WaylandClient;
}

namespace orvane::kwin {

// An output as this backend sees it: the same description as sway's outputs (the layout rectangle in
// logical coordinates, the scale, the modes in pixels), so that both compositors share their display
// numbers, snapshots and change detection.
using KWinOutput = wlroots::SwayOutput;
using KWinMode = wlroots::SwayMode;

// What to change on one output in a transaction; what is not set stays as it is.
struct OutputChange {
    std::string output;  // its name
    std::optional<KWinMode> mode;
    std::optional<Point> position;  // the top-left corner in the layout, whole units
    std::optional<double> scale;
    std::optional<bool> enabled;
};

class KWinOutputDevices {
  public:
    // The protocol versions bound (offered, for the last two), 0 for one KWin did not offer this program.
    struct Versions {
        std::uint32_t outputDevice = 0;
        std::uint32_t outputManagement = 0;
        std::uint32_t outputOrder = 0;
        std::uint32_t primaryOutput = 0;
        std::uint32_t screencast = 0;
        std::uint32_t fakeInput = 0;
    };

    // None, with the reason, when no compositor answers or it offers no output devices to this program.
    // An empty socket name means $WAYLAND_DISPLAY.
    static std::shared_ptr<KWinOutputDevices> open(const std::string& socket, std::string& whyNot);
    ~KWinOutputDevices();
    KWinOutputDevices(const KWinOutputDevices&) = delete;
    KWinOutputDevices& operator=(const KWinOutputDevices&) = delete;

    const Versions& versions() const { return versions_; }
    // The path of the compositor's socket ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY when none was given): the key
    // of our record of its outputs.
    const std::string& socketPath() const { return socketPath_; }

    // The outputs as KWin shows them now (read after a round trip), in KWin's output order; empty once the
    // connection broke.
    std::vector<KWinOutput> outputs();

    // Called on the devices' thread with the outputs after every change KWin completed (a new, changed or
    // removed output, a new order). One watcher; an empty function ends watching, and once that call
    // returns the old watcher is not called again.
    void watch(std::function<void(const std::vector<KWinOutput>&)> watcher);

    // Applies the changes as one transaction and waits for KWin's answer: success, unknownDisplay for an
    // output or a mode KWin does not list, failed when KWin refuses the whole (or does not answer, or no
    // output management is offered).
    ConfigurationResult apply(const std::vector<OutputChange>& changes);

    // The protocol's entry points; not for callers.
    struct Device;
    struct State;

  private:
    KWinOutputDevices() = default;
    void run();
    // Runs `job` on the devices' thread (at once when called there) and waits for it; false when the
    // thread has ended.
    bool call(const std::function<void()>& job);
    void changed();

    std::unique_ptr<wlroots::WaylandClient> client_;
    std::unique_ptr<State> state_;  // touched only on the devices' thread
    std::string socketPath_;
    Versions versions_;

    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::function<void()>> jobs_;
    std::uint64_t queued_ = 0;
    std::uint64_t ran_ = 0;
    bool ended_ = false;
    bool stopping_ = false;

    std::mutex watcherMutex_;
    std::function<void(const std::vector<KWinOutput>&)> watcher_;

    std::thread thread_;
};

}  // namespace orvane::kwin
