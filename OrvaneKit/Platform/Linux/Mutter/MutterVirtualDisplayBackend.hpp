// Virtual displays on GNOME: each is a remote-desktop session with a screen-cast session joined to it,
// on a bus connection of its own (Mutter ends both when that connection closes, so a crashed copy leaves
// no monitor behind). Applying settings records a virtual stream and takes its PipeWire node at the
// requested size, which makes Mutter add a monitor of that size; the same stream is then the capture,
// and the remote-desktop session posts input on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/PipeWire/PipeWireStream.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::mutter {

class VirtualMonitor : public std::enable_shared_from_this<VirtualMonitor> {
  public:
    // The two sessions, not yet recording; none, with the reason, when Mutter refuses them.
    // `refused` (if given) tells whether the bus answered that this process may not have them.
    static std::shared_ptr<VirtualMonitor> create(std::shared_ptr<MutterSession> session,
                                                  VirtualDisplayDescriptor descriptor, std::string& whyNot,
                                                  bool* refused = nullptr);
    ~VirtualMonitor();

    // Records the virtual stream at this size and waits for Mutter's monitor of it; once only.
    bool record(int width, int height, double refreshRate, std::string& whyNot);
    // Instead of record(): records Mutter's own monitor `connector`, whose pictures have its mode's size.
    // `refused` as for create().
    bool recordMonitor(const std::string& connector, int width, int height, double refreshRate,
                       std::string& whyNot, bool* refused = nullptr);

    DisplayID displayID() const;
    const std::string& connector() const { return connector_; }
    const VirtualDisplayDescriptor& descriptor() const { return descriptor_; }
    const std::string& streamPath() const { return streamPath_; }
    const std::string& remoteDesktopPath() const { return remoteDesktopPath_; }
    MutterBus& bus() { return *bus_; }
    // How Mutter ended this monitor, told once to `handler` (at once when it has ended already): it closed
    // the sessions, ended the PipeWire stream or removed the monitor, or Mutter or the bus went away.
    // Runs on a bus or PipeWire thread; null stops the telling, and once that returns no call runs.
    using EndHandler = std::function<void(const CaptureSourceError&)>;
    void setEndHandler(EndHandler handler);
    // The first end is the one told.
    void end(const CaptureSourceError& error);

    // Null before record().
    pipewire::PipeWireStream* pipeWire() { return pipeWire_.get(); }

  private:
    VirtualMonitor(std::shared_ptr<MutterSession> session, std::shared_ptr<MutterBus> bus,
                   VirtualDisplayDescriptor descriptor);
    // Records `connector`, or a virtual stream when it is empty, and takes the stream's PipeWire node.
    bool startStream(const std::string& connector, int width, int height, double refreshRate,
                     std::string& whyNot, bool* refused = nullptr);
    void reportStreamEnd();

    std::shared_ptr<MutterSession> session_;
    std::shared_ptr<MutterBus> bus_;
    VirtualDisplayDescriptor descriptor_;
    std::string remoteDesktopPath_;
    std::string screenCastPath_;
    std::string streamPath_;
    std::string connector_;
    bool recording_ = false;  // of Mutter's own monitor `connector_`
    std::uint32_t node_ = 0;
    bool haveNode_ = false;  // under the bus lock: set by the stream's signal
    sd_bus_slot* nodeMatch_ = nullptr;
    sd_bus_slot* closedMatch_ = nullptr;
    sd_bus_slot* ownerMatch_ = nullptr;
    std::mutex endMutex_;
    std::optional<CaptureSourceError> end_;
    EndHandler onEnd_;
    std::unique_ptr<pipewire::PipeWireStream> pipeWire_;
};

class MutterVirtualDisplayBackend final : public VirtualDisplayBackend {
  public:
    explicit MutterVirtualDisplayBackend(std::shared_ptr<MutterSession> session);

    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    // The viewer's scale, rounded to a whole number from 1 to 4, as Mutter offers for a logical monitor
    // of at least 800 × 480 points in area (and 1 for a smaller one): the monitor then has the viewer's
    // own pixels, and its logical monitor takes that scale.
    std::optional<std::uint32_t> viewerDisplayScale(double viewerScale, Size points) const override;

    struct Running;

  private:
    std::shared_ptr<MutterSession> session_;
    std::shared_ptr<Running> running_;
};

}  // namespace orvane::mutter
