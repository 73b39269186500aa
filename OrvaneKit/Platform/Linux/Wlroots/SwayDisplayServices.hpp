// Display services on sway: the compositor's outputs (get_outputs) are the displays, numbered by
// outputDisplayID(), with their layout rectangles, scales and modes; output events become
// reconfiguration callbacks. sway has no mirroring and no primary output: nothing is ever in a mirror
// set, and the main display is the first active output that is not one of ours. Identity comes from
// our own record for our outputs (headless outputs have no EDID) and is 0 for the others.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayIpc.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"

namespace orvane::wlroots {

// The request connection and the record that the display services and the virtual displays share.
class SwaySession {
  public:
    static std::shared_ptr<SwaySession> open(std::string socketPath, std::string recordFolder,
                                             std::string& whyNot);

    // A fresh output list; empty when the compositor did not answer.
    std::vector<SwayOutput> outputs();
    bool run(const std::string& command, std::string& error);
    std::optional<nlohmann::json> request(SwayIpc::Type type, const std::string& payload = {});

    const OutputRecord& record() const { return record_; }
    const std::string& socketPath() const { return socketPath_; }

    // Turns an output of ours off: disabled where the compositor can, else parked (see the source).
    void retire(const std::string& name);

  private:
    SwaySession(std::unique_ptr<SwayIpc> ipc, std::string socketPath, std::string recordFolder);
    // Moves the windows on the output's workspaces to the main output (or another visible one) and
    // leaves the focus on a visible output.
    void moveWindowsOff(const std::string& name);

    std::mutex mutex_;
    std::unique_ptr<SwayIpc> ipc_;
    std::string socketPath_;
    OutputRecord record_;
};

// The reconfiguration callbacks of display services that find changes by comparing output lists: added and
// removed from any thread, called from the one that announces.
class OutputCallbacks {
  public:
    std::uint64_t add(ReconfigurationCallback callback);
    // Once this returns, the callback is not called again (unless it is the caller itself, running).
    void remove(std::uint64_t token);
    // Calls every callback for each display that changed: first with beginConfiguration, then the flags.
    void announce(const std::map<DisplayID, std::uint32_t>& changes);

  private:
    std::mutex callbacksMutex_;
    std::mutex callingMutex_;  // held while callbacks run, so that removal waits for a running one
    std::atomic<std::thread::id> announcing_{};
    std::map<std::uint64_t, ReconfigurationCallback> callbacks_;
    std::uint64_t nextToken_ = 1;
};

// The displays of an output list with the identities of our record laid over them: the online ones first,
// `main` before them, then the offline ones and those of ours that the compositor no longer lists.
DisplaySnapshot outputSnapshot(const std::vector<SwayOutput>& outputs, const std::vector<OwnedOutput>& owned,
                               DisplayID main);

// Whether the output is one of ours that is free (parked where it cannot be disabled): such an output
// is hidden from the display lists.
bool hiddenAsFree(const SwayOutput& output, const std::vector<OwnedOutput>& owned);
// The main display: the first active output that is not ours, else the first active one that is not
// hidden; nullDisplayID without.
DisplayID mainOutput(const std::vector<SwayOutput>& outputs, const std::vector<OwnedOutput>& owned);

class SwayDisplayServices final : public DisplayServices {
  public:
    explicit SwayDisplayServices(std::shared_ptr<SwaySession> session);
    ~SwayDisplayServices() override;

    std::string backendName() const override;
    // One reading of the outputs and of our record.
    DisplaySnapshot snapshot() const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
    void removeReconfigurationCallback(std::uint64_t token) override;
    bool screenCaptureAllowed() const override;

    // Tells the callbacks what changed between two output lists (used by the event thread).
    void announce(const std::vector<SwayOutput>& before, const std::vector<SwayOutput>& after);

  private:
    void watch(std::vector<SwayOutput> last);

    std::shared_ptr<SwaySession> session_;
    OutputCallbacks callbacks_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// What changed for each display between two output lists, as DisplayChange flags.
std::map<DisplayID, std::uint32_t> outputChanges(const std::vector<SwayOutput>& before,
                                                 const std::vector<SwayOutput>& after);

}  // namespace orvane::wlroots
