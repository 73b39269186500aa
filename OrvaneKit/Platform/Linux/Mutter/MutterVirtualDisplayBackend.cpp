/*
 * Makes virtual monitors in Mutter over D-Bus and PipeWire and keeps them laid out beside the main
 * one. Creating a display opens only a pair of joined sessions; the first settings start a stream,
 * wait for its PipeWire node, connect at the wanted pixel size and poll Mutter's state until a new
 * monitor of that size shows up. Its connector then identifies it for layout, logging and removal.
 * Displays of one backend share a locked list, so that one comes or goes at a time and the layout
 * follows. Ends seen on the bus or the stream meet in one place, which tells the first.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::mutter {

namespace {

// The RemoteDesktop and ScreenCast names each serve both as bus name and as interface of the root
// object; the Session names are interfaces of the objects that CreateSession returns.
constexpr auto remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr auto screenCastName = "org.gnome.Mutter.ScreenCast";
constexpr auto remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr auto screenCastSession = "org.gnome.Mutter.ScreenCast.Session";
// Bounds three separate waits: for a stream's node, for a new monitor to appear and for a removed
// one to go.
constexpr std::chrono::seconds answerTimeout{5};

// Reads one object path out of a reply.
// A failed call: its reason, and whether the bus refused it; answers false.
bool refusal(bool* refused, const BusError& error, std::string why, std::string& whyNot) {
    whyNot = std::move(why);
    // Callers that want only the reason pass null. Otherwise the flag is written at each failure
    // that comes through here, false included, so it tells a denial from other errors.
    if (refused) {
        *refused = error.accessDenied();
    }
    return false;
}

bool readPath(sd_bus_message* reply, std::string& path) {
    const char* value = nullptr;
    if (sd_bus_message_read(reply, "o", &value) < 0) {
        return false;
    }
    // The string read belongs to the message, so it is copied before the reply is released.
    path = value;
    return true;
}

}  // namespace

// The virtual monitors of this backend that run, in the order they were made. The lock is held while
// one of them comes or goes and the layout follows.
struct MutterVirtualDisplayBackend::Running {
    // Guards both fields below and is also held through the slow waits on Mutter, so a second
    // display may block here for seconds.
    std::mutex mutex;
    // Counts up only, so a number is not given twice even after displays have gone.
    std::uint64_t made = 0;
    // Holds just the monitors whose recording succeeded; a display still without settings has a
    // number but no entry.
    std::vector<OwnMonitor> monitors;
};

namespace {

class MutterVirtualDisplay final : public VirtualDisplayHandle {
  public:
    using Running = MutterVirtualDisplayBackend::Running;

    MutterVirtualDisplay(std::shared_ptr<MutterSession> session, std::shared_ptr<Running> running,
                         std::shared_ptr<VirtualMonitor> monitor)
        : session_(std::move(session)), running_(std::move(running)), monitor_(std::move(monitor)) {
        std::lock_guard lock(running_->mutex);
        // The first display gets 1, the next 2. The number is taken at creation, so the layout
        // order does not depend on which display gets its settings first.
        own_.order = ++running_->made;
    }

    ~MutterVirtualDisplay() override {
        std::lock_guard lock(running_->mutex);
        // A copy, because the reset below may destroy the monitor that owns the string, while the
        // name is needed to the end.
        const std::string connector = monitor_->connector();
        // Comes before the wait: dropping the last reference stops the sessions, which is what
        // makes the monitor leave Mutter's state.
        monitor_.reset();
        const auto before = running_->monitors.size();
        std::erase_if(running_->monitors, [&](const OwnMonitor& m) { return m.connector == connector; });
        if (running_->monitors.size() == before) {
            return;  // it never ran
        }
        // Mutter lays the monitors out anew once ours is gone; then ours close the gap.
        const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
        // Polls every 20 ms until the connector is gone, so that the layout is not computed with a
        // monitor about to vanish. After five seconds it goes on regardless.
        while (std::chrono::steady_clock::now() < deadline &&
               session_->state().find(monitorDisplayID(connector))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!arrangeMonitors(session_, running_->monitors)) {
            kitLog(LogLevel::error, "mutter: our monitors could not be laid out after %s went",
                   connector.c_str());
        }
    }

    DisplayID displayID() const override { return monitor_->displayID(); }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) {
            return false;
        }
        const auto& mode = settings.modes.front();
        // A scale of 0 counts as 1. The mode is in points and the stream in pixels: 1280x800 at
        // scale 2 asks for 2560x1600.
        const int factor = static_cast<int>(std::max<std::uint32_t>(settings.scale, 1));
        const int width = static_cast<int>(mode.width) * factor;
        const int height = static_cast<int>(mode.height) * factor;
        // A stream exists already, so this is a later call. It succeeds only for the same pixel
        // size, and leaves placement and scale as they were set when the monitor came up.
        if (monitor_->pipeWire()) {
            // The monitor's size is the stream's, fixed when it was agreed on.
            int w = 0, h = 0;
            monitor_->pipeWire()->negotiated(w, h);
            if (w == width && h == height) {
                return true;
            }
            kitLog(LogLevel::error, "mutter: monitor %s runs %dx%d and cannot change to %dx%d",
                   monitor_->connector().c_str(), w, h, width, height);
            return false;
        }
        std::string why;
        // Held across record() and the layout: record() recognises its monitor as the new
        // connector of the right size, so two displays of equal size starting together could
        // otherwise take each other's.
        std::lock_guard lock(running_->mutex);
        if (!monitor_->record(width, height, mode.refreshRate, why)) {
            kitLog(LogLevel::error, "mutter: no virtual monitor of %dx%d: %s", width, height, why.c_str());
            return false;
        }
        own_.connector = monitor_->connector();
        own_.placement = settings.placement;
        // Needs the connector set by record(), since the offered scales are looked up in the mode
        // of the monitor as it now runs.
        own_.scale = offeredScale(factor);
        running_->monitors.push_back(own_);
        // A failed layout is only logged: the monitor runs and can be captured, so the settings
        // still count as applied.
        if (!arrangeMonitors(session_, running_->monitors)) {
            kitLog(LogLevel::error,
                   "mutter: monitor %s could not be placed beside the main monitor at scale %g",
                   own_.connector.c_str(), own_.scale);
        }
        session_->state();  // the snapshot shows the monitor as it now runs
        return true;
    }

  private:
    // `wanted`, or the largest scale below it that Mutter offers for the monitor's mode.
    double offeredScale(int wanted) {
        // With 3 wanted and 1, 1.5, 2 and 4 offered, the answer is 2: 4 is too large and 1.5 is
        // not whole. It stays 1 when the monitor or its current mode is not found.
        const MonitorState state = session_->state();
        const Monitor* shown = state.find(monitor_->displayID());
        const MonitorMode* mode = shown ? shown->currentMode() : nullptr;
        double offered = 1;
        for (const double scale : mode ? mode->supportedScales : std::vector<double>{}) {
            if (scale <= wanted && scale > offered && scale == std::round(scale)) {
                offered = scale;
            }
        }
        if (offered != wanted) {
            kitLog(LogLevel::error, "mutter: monitor %s cannot take scale %d: it runs at %g",
                   monitor_->connector().c_str(), wanted, offered);
        }
        return offered;
    }

    std::shared_ptr<MutterSession> session_;
    std::shared_ptr<Running> running_;
    std::shared_ptr<VirtualMonitor> monitor_;
    // Where it goes: the placement of its settings when it came up.
    OwnMonitor own_;
};

}  // namespace

std::shared_ptr<VirtualMonitor> VirtualMonitor::create(std::shared_ptr<MutterSession> session,
                                                       VirtualDisplayDescriptor descriptor,
                                                       std::string& whyNot, bool* refused) {
    // A connection separate from the session's shared one, so the sessions made here live and die
    // with this monitor.
    auto bus = MutterBus::open(session->busAddress(), whyNot);
    if (!bus) {
        return nullptr;
    }
    // Owned by a shared_ptr from the start, which shared_from_this() in the recording methods
    // depends on. On any failure below, the destructor cleans up whatever was made so far.
    std::shared_ptr<VirtualMonitor> monitor(
        new VirtualMonitor(std::move(session), bus, std::move(descriptor)));
    const bool made = bus->with([&](sd_bus* b) {
        BusError error;
        BusMessage reply;
        int r = sd_bus_call_method(b, remoteDesktopName, "/org/gnome/Mutter/RemoteDesktop", remoteDesktopName,
                                   "CreateSession", &error.error, &reply.message, "");
        if (r < 0 || !readPath(reply.message, monitor->remoteDesktopPath_)) {
            return refusal(refused, error, "RemoteDesktop.CreateSession failed: " + error.text(r), whyNot);
        }
        char* id = nullptr;
        BusError idError;
        r = sd_bus_get_property_string(b, remoteDesktopName, monitor->remoteDesktopPath_.c_str(),
                                       remoteDesktopSession, "SessionId", &idError.error, &id);
        if (r < 0) {
            return refusal(refused, idError, "no remote-desktop session id: " + idError.text(r), whyNot);
        }
        // sd-bus hands over an allocated string, so it is copied first and then freed here.
        const std::string sessionId = id;
        std::free(id);
        BusError castError;
        BusMessage castReply;
        // Passing the remote-desktop session's id joins the two: starting or stopping that session
        // then governs the screen cast as well.
        r = sd_bus_call_method(b, screenCastName, "/org/gnome/Mutter/ScreenCast", screenCastName,
                               "CreateSession", &castError.error, &castReply.message, "a{sv}", 1,
                               "remote-desktop-session-id", "s", sessionId.c_str());
        if (r < 0 || !readPath(castReply.message, monitor->screenCastPath_)) {
            return refusal(refused, castError, "ScreenCast.CreateSession failed: " + castError.text(r),
                           whyNot);
        }
        // Mutter closes a session by itself when the monitor or the compositor goes away.
        std::weak_ptr<VirtualMonitor> weak = monitor;
        // The callback gets a plain pointer, which does not keep the monitor alive; the destructor
        // drops the slot, and with it the match, before the object goes.
        sd_bus_match_signal(
            b, &monitor->closedMatch_, remoteDesktopName, monitor->remoteDesktopPath_.c_str(),
            remoteDesktopSession, "Closed",
            [](sd_bus_message*, void* data, sd_bus_error*) {
                auto& self = *static_cast<VirtualMonitor*>(data);
                kitLog(LogLevel::info, "mutter: remote-desktop session %s closed",
                       self.remoteDesktopPath_.c_str());
                self.end({CaptureSourceError::Code::displayGone, "Mutter closed the screen-cast session"});
                // Posted to the descriptor's queue, not run on the thread that handles the signal;
                // without both a handler and a queue nothing is posted.
                if (self.descriptor_.terminationHandler && self.descriptor_.queue) {
                    self.descriptor_.queue->post(self.descriptor_.terminationHandler);
                }
                return 0;
            },
            monitor.get());
        // Mutter that ends leaves the bus without closing anything.
        sd_bus_add_match(
            b, &monitor->ownerMatch_,
            "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
            "arg0='org.gnome.Mutter.RemoteDesktop',arg2=''",
            [](sd_bus_message*, void* data, sd_bus_error*) {
                // Told as connectionLost, unlike a closed session, which counts as displayGone.
                static_cast<VirtualMonitor*>(data)->end(
                    {CaptureSourceError::Code::connectionLost, "Mutter left the session bus"});
                return 0;
            },
            monitor.get());
        return true;
    });
    if (!made) {
        return nullptr;
    }
    // Captures a plain pointer because the monitor owns the bus: a shared_ptr in the handler would
    // form a cycle and the destructor would never run. The destructor clears the handler.
    monitor->bus_->setLostHandler([self = monitor.get()] {
        self->end({CaptureSourceError::Code::connectionLost, "the connection to the session bus was lost"});
    });
    return monitor;
}

VirtualMonitor::VirtualMonitor(std::shared_ptr<MutterSession> session, std::shared_ptr<MutterBus> bus,
                               VirtualDisplayDescriptor descriptor)
    : session_(std::move(session)), bus_(std::move(bus)), descriptor_(std::move(descriptor)) {}

// Teardown runs from the outside in: first the stream and the lost handler are silenced, then the
// matches go, and the session is stopped last. The Closed signal that Stop may cause thus finds no
// callback, and a deliberate removal is not reported as an end or a termination.
VirtualMonitor::~VirtualMonitor() {
    if (pipeWire_) {
        pipeWire_->setEndHandler(nullptr);
        pipeWire_.reset();
    }
    bus_->setLostHandler(nullptr);
    bus_->with([&](sd_bus* b) {
        // Slots never set are still null, which sd_bus_slot_unref accepts, so a half-made monitor
        // passes through here too.
        sd_bus_slot_unref(nodeMatch_);
        sd_bus_slot_unref(closedMatch_);
        sd_bus_slot_unref(ownerMatch_);
        // Empty when RemoteDesktop.CreateSession failed; there is then nothing to stop.
        if (!remoteDesktopPath_.empty()) {
            // Stopping the remote-desktop session ends the screen cast joined to it, and its monitor.
            sd_bus_call_method(b, remoteDesktopName, remoteDesktopPath_.c_str(), remoteDesktopSession, "Stop",
                               nullptr, nullptr, "");
        }
        return 0;
    });
    if (!connector_.empty()) {
        kitLog(LogLevel::info,
               recording_ ? "mutter: recording of monitor %s ended" : "mutter: virtual monitor %s removed",
               connector_.c_str());
    }
}

// The handler runs with endMutex_ held, so clearing it waits for a running call. For the same
// reason a handler must not call setEndHandler() or end() on this monitor: the mutex is not
// recursive and it would deadlock.
void VirtualMonitor::setEndHandler(EndHandler handler) {
    std::lock_guard lock(endMutex_);
    onEnd_ = std::move(handler);
    // An end that came before the handler is told now, on the caller's own thread.
    if (onEnd_ && end_) {
        onEnd_(*end_);
    }
}

void VirtualMonitor::end(const CaptureSourceError& error) {
    std::lock_guard lock(endMutex_);
    // One event can arrive by several routes, for instance a closed session and then a
    // disconnected stream; the later ones are dropped here.
    if (end_) {
        return;
    }
    end_ = error;
    kitLog(LogLevel::info, "mutter: %s", error.message.c_str());
    if (onEnd_) {
        onEnd_(error);
    }
}

DisplayID VirtualMonitor::displayID() const {
    // Null until recording has succeeded, as the id is derived from the connector.
    return connector_.empty() ? nullDisplayID : monitorDisplayID(connector_);
}

// Creates the stream object, listens for its node, starts the session, waits for the node and
// connects to it. The start call goes to the remote-desktop session, which starts the joined
// screen cast.
bool VirtualMonitor::startStream(const std::string& connector, int width, int height, double refreshRate,
                                 std::string& whyNot, bool* refused) {
    const char* method = connector.empty() ? "RecordVirtual" : "RecordMonitor";
    const bool started = bus_->with([&](sd_bus* b) {
        BusError error;
        BusMessage reply;
        // Cursor mode 1: the pointer is drawn into the pictures.
        int r =
            connector.empty()
                ? sd_bus_call_method(b, screenCastName, screenCastPath_.c_str(), screenCastSession, method,
                                     &error.error, &reply.message, "a{sv}", 1, "cursor-mode", "u", 1u)
                : sd_bus_call_method(b, screenCastName, screenCastPath_.c_str(), screenCastSession, method,
                                     &error.error, &reply.message, "sa{sv}", connector.c_str(), 1,
                                     "cursor-mode", "u", 1u);
        if (r < 0 || !readPath(reply.message, streamPath_)) {
            return refusal(refused, error, std::string(method) + " failed: " + error.text(r), whyNot);
        }
        // Subscribed before Start, because the node may be announced as soon as the session starts
        // and a later match would miss it.
        sd_bus_match_signal(
            b, &nodeMatch_, screenCastName, streamPath_.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
            "PipeWireStreamAdded",
            [](sd_bus_message* message, void* data, sd_bus_error*) {
                auto& self = *static_cast<VirtualMonitor*>(data);
                if (sd_bus_message_read(message, "u", &self.node_) >= 0) {
                    // A flag of its own, set only after the number was read, so the waiter does
                    // not depend on a special value of node_.
                    self.haveNode_ = true;
                }
                return 0;
            },
            this);
        BusError startError;
        r = sd_bus_call_method(b, remoteDesktopName, remoteDesktopPath_.c_str(), remoteDesktopSession,
                               "Start", &startError.error, nullptr, "");
        if (r < 0) {
            return refusal(refused, startError, "RemoteDesktop.Session.Start failed: " + startError.text(r),
                           whyNot);
        }
        return true;
    });
    if (!started) {
        return false;
    }
    if (!bus_->waitUntil([&] { return haveNode_; }, answerTimeout)) {
        whyNot = "Mutter announced no PipeWire node for " + streamPath_;
        return false;
    }
    // For a virtual stream the size given here becomes the size of the monitor Mutter adds. On
    // failure the pointer stays null and the result is false.
    pipeWire_ = pipewire::PipeWireStream::connect(node_, width, height, refreshRate, whyNot);
    return pipeWire_ != nullptr;
}

void VirtualMonitor::reportStreamEnd() {
    // Called only once connector_ is set, because the messages name it. A failed stream is told as
    // connectionLost, a plain disconnect as displayGone. The captured pointer is valid until the
    // destructor clears the handler.
    pipeWire_->setEndHandler([this](bool failed, const std::string& why) {
        const std::string stream = "the PipeWire stream of monitor " + connector_;
        end(failed ? CaptureSourceError{CaptureSourceError::Code::connectionLost, stream + " failed: " + why}
                   : CaptureSourceError{CaptureSourceError::Code::displayGone, stream + " was disconnected"});
    });
}

bool VirtualMonitor::recordMonitor(const std::string& connector, int width, int height, double refreshRate,
                                   std::string& whyNot, bool* refused) {
    if (!startStream(connector, width, height, refreshRate, whyNot, refused)) {
        return false;
    }
    // Set only after the stream started, so a failed attempt leaves displayID() null. There is no
    // wait for a monitor as in record(), since this one exists already.
    connector_ = connector;
    recording_ = true;
    reportStreamEnd();
    session_->addRecording(shared_from_this());
    kitLog(LogLevel::info, "mutter: recording monitor %s (stream %s, node %u)", connector_.c_str(),
           streamPath_.c_str(), node_);
    return true;
}

bool VirtualMonitor::record(int width, int height, double refreshRate, std::string& whyNot) {
    // The connectors present before the stream starts. Read any later, the set could already hold
    // the new monitor, which would then never be recognised.
    std::set<std::string> known;
    for (const auto& monitor : session_->state().monitors) {
        known.insert(monitor.connector);
    }
    if (!startStream({}, width, height, refreshRate, whyNot)) {
        return false;
    }

    // Mutter adds the monitor once the stream's size is agreed on.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // No end handler is set yet, so a stream that fails during the wait is noticed here
        // instead of running into the timeout.
        if (pipeWire_->broken()) {
            whyNot = "the PipeWire stream failed";
            return false;
        }
        for (const auto& monitor : session_->state().monitors) {
            const MonitorMode* mode = monitor.currentMode();
            // Mutter does not say which monitor belongs to the stream, so it is inferred: an
            // unknown connector, placed in the layout, whose current mode has exactly the
            // requested size. If eDP-1 was known and a second connector now runs at 2560x1600 as
            // asked, that one is ours.
            if (!known.count(monitor.connector) && monitor.placed && mode && mode->width == width &&
                mode->height == height) {
                connector_ = monitor.connector;
                // From here on the monitor is known by its connector: a stream that ends says which.
                reportStreamEnd();
                session_->add(shared_from_this());
                kitLog(LogLevel::info, "mutter: virtual monitor %s of %dx%d for \"%s\" (stream %s, node %u)",
                       connector_.c_str(), width, height, descriptor_.name.c_str(), streamPath_.c_str(),
                       node_);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    whyNot = "no monitor of " + std::to_string(width) + "x" + std::to_string(height) + " appeared";
    return false;
}

// Each display shares ownership of the list, so a display that outlives the backend can still
// remove itself and close the gap.
MutterVirtualDisplayBackend::MutterVirtualDisplayBackend(std::shared_ptr<MutterSession> session)
    : session_(std::move(session)), running_(std::make_shared<Running>()) {}

std::optional<std::uint32_t> MutterVirtualDisplayBackend::viewerDisplayScale(double viewerScale,
                                                                             Size points) const {
    // Mutter's smallest logical monitor for a scale above 1.
    constexpr double leastScaledArea = 800.0 * 480.0;
    // Compares area, not each side: 600x600 gives 360000, below 384000, so the scale is 1, while
    // 640x600 gives exactly 384000 and goes on to the viewer's scale.
    if (points.width * points.height < leastScaledArea) {
        return 1;
    }
    return std::min<std::uint32_t>(wholeOutputScale(viewerScale), 4);
}

std::unique_ptr<VirtualDisplayHandle> MutterVirtualDisplayBackend::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    std::string why;
    // Opens the sessions only; no monitor appears until applySettings() is called on the returned
    // handle. A denial by the bus is not told apart here, just logged with its reason.
    auto monitor = VirtualMonitor::create(session_, descriptor, why);
    if (!monitor) {
        kitLog(LogLevel::error, "mutter: cannot create a virtual display: %s", why.c_str());
        return nullptr;
    }
    return std::make_unique<MutterVirtualDisplay>(session_, running_, std::move(monitor));
}

}  // namespace orvane::mutter
