// Display services on GNOME: Mutter's monitors (DisplayConfig.GetCurrentState) are the displays, placed
// by their logical monitors, with MonitorsChanged turned into reconfiguration callbacks. Mutter mirrors
// by letting one logical monitor show several monitors; the main display is its primary monitor.
// Virtual monitors have no EDID: the identity of ours comes from the descriptor they were made with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MonitorState.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterBus.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::mutter {

class VirtualMonitor;

// The bus connection for the display configuration and the virtual monitors this process made, shared
// by the display services, the virtual displays, the capture source and the input poster.
class MutterSession {
  public:
    // None, with the reason, when the bus cannot be reached or Mutter does not answer on it.
    static std::shared_ptr<MutterSession> open(const std::string& busAddress, std::string& whyNot);

    const std::string& busAddress() const { return busAddress_; }
    MutterBus& bus() { return *bus_; }

    // A fresh state; the last one read when Mutter does not answer.
    MonitorState state();
    MonitorState lastState() const;

    void add(const std::shared_ptr<VirtualMonitor>& monitor);
    // The live virtual monitor of ours that is shown as `display`, if any.
    std::shared_ptr<VirtualMonitor> virtualMonitor(DisplayID display) const;
    std::vector<std::shared_ptr<VirtualMonitor>> virtualMonitors() const;
    // Mutter's own monitors being recorded (to mirror them), on which input can be posted too.
    void addRecording(const std::shared_ptr<VirtualMonitor>& recording);
    std::vector<std::shared_ptr<VirtualMonitor>> recordings() const;

  private:
    MutterSession(std::shared_ptr<MutterBus> bus, std::string busAddress, MonitorState state);

    std::shared_ptr<MutterBus> bus_;
    std::string busAddress_;
    mutable std::mutex mutex_;
    MonitorState state_;
    std::vector<std::weak_ptr<VirtualMonitor>> monitors_;
    std::vector<std::weak_ptr<VirtualMonitor>> recordings_;
};

// One of our virtual monitors for the layout rule: its connector, when it was made (smaller first),
// where it goes beside the main monitor and the scale of its logical monitor.
struct OwnMonitor {
    std::string connector;
    std::uint64_t order = 0;
    DisplayPlacement placement = DisplayPlacement::right;
    double scale = 1;
};

// Gives ours their scales and moves the logical monitors by the one layout rule
// (arrangeVirtualDisplays) in one ApplyMonitorsConfig: ours packed beside the primary monitor, the
// others keeping their places relative to each other. True when the layout is so (already, or once
// Mutter took the change).
bool arrangeMonitors(const std::shared_ptr<MutterSession>& session, const std::vector<OwnMonitor>& ours);

class MutterDisplayServices final : public DisplayServices {
  public:
    explicit MutterDisplayServices(std::shared_ptr<MutterSession> session);
    ~MutterDisplayServices() override;

    std::string backendName() const override;
    // The last state read (the watcher reads a fresh one at each MonitorsChanged).
    DisplaySnapshot snapshot() const override;
    // Mode and mirror changes, applied together by ApplyMonitorsConfig.
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
    void removeReconfigurationCallback(std::uint64_t token) override;
    bool screenCaptureAllowed() const override;

  private:
    void watch();

    std::shared_ptr<MutterSession> session_;
    sd_bus_slot* match_ = nullptr;
    std::mutex callbacksMutex_;
    std::mutex callingMutex_;  // held while callbacks run, so that removal waits for a running one
    std::map<std::uint64_t, ReconfigurationCallback> callbacks_;
    std::uint64_t nextToken_ = 1;
    std::mutex changedMutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace orvane::mutter
