/*
 * Claims spare RandR outputs as virtual displays, drives each through custom modes, and cleans up
 * after processes that ended without doing so. A claim only writes properties; the output stays
 * off until settings are applied, and destroying the handle undoes both steps. Each operation that
 * changes the server takes the change lock, then grabs the server, reads the layout, plans on a
 * copy and applies the difference. The backend and its handles share one list of running displays,
 * so that placing or removing one rearranges the others. That list changes under the same lock,
 * and a new placement enters it only once the server has accepted the layout.
 */
#include "OrvaneKit/Platform/Linux/X11/X11VirtualDisplayBackend.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <string>

#include "OrvaneKit/Platform/Linux/X11/Edid.hpp"
#include "OrvaneKit/Platform/Linux/X11/ModeTiming.hpp"
#include "OrvaneKit/Platform/Linux/X11/OwnerTag.hpp"
#include "OrvaneKit/Platform/Linux/X11/RandrConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/DesktopScale.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::x11 {

namespace {

// Mode names are unique in the server: the pid and a sequence number of this process go into each.
std::string nextModeName(std::uint32_t width, std::uint32_t height) {
    // Gives, after the prefix, names such as "4242-1-2560x1440" for the first mode of process
    // 4242. The dash behind the pid matters: modeOwnerPid takes a name for ours only if it finds
    // one there.
    static std::atomic<std::uint64_t> sequence{0};
    return std::string(ownModePrefix) + std::to_string(OwnerTag::current().pid) + "-" +
           std::to_string(++sequence) + "-" + std::to_string(width) + "x" + std::to_string(height);
}

// The pid in one of our mode names; 0 when the name is not one of ours.
pid_t modeOwnerPid(std::string_view name) {
    if (!name.starts_with(ownModePrefix)) {
        return 0;
    }
    name.remove_prefix(ownModePrefix.size());
    pid_t pid = 0;
    // Parsing stops at the first character that is not a digit, so "4242-1-2560x1440" gives 4242.
    // A pid that ends the name, is followed by something other than a dash or overflows pid_t
    // gives 0. The end is compared before it is dereferenced, since the view need not be
    // terminated.
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return ec == std::errc{} && end != name.data() + name.size() && *end == '-' ? pid : 0;
}

// None both for an output without an owner property and for one whose text does not parse;
// removeLeftoversLocked counts such an output neither as dead nor as claimed.
std::optional<OwnerTag> ownerOf(RandrConnection& conn, XId output) {
    const auto text = conn.readText(output, conn.ownerAtom);
    return text ? OwnerTag::parse(*text) : std::nullopt;
}

// Also serves to undo a claim that failed halfway, when only some of these properties have been
// written.
void removeOurProperties(RandrConnection& conn, XId output) {
    for (Atom property : {conn.ownerAtom, conn.nameAtom, conn.scaleAtom, conn.edidAtom}) {
        conn.deleteProperty(output, property);
    }
}

// Takes the mode off every output that lists it, then destroys it; errors are ignored (a mode another
// client still uses stays).
void destroyMode(RandrConnection& conn, const RandrLayout& layout, XId mode) {
    if (conn.isLost()) {
        return;
    }
    Display* d = conn.display();
    auto trap = conn.trap();
    // The server refuses to destroy a mode that an output still lists, so the lists are cleared
    // first. `layout` must therefore have been read after the mode was added to its output.
    for (const auto& out : layout.outputs) {
        if (std::find(out.modes.begin(), out.modes.end(), mode) != out.modes.end()) {
            XRRDeleteOutputMode(d, out.id, mode);
        }
    }
    XRRDestroyMode(d, mode);
    trap.sync();
}

EdidBlock edidFor(const VirtualDisplayDescriptor& descriptor, std::optional<ModeTiming> preferred) {
    EdidContents contents;
    // The casts keep the low 16 bits of each ID: 0x12345 becomes 0x2345.
    contents.identity.vendor = static_cast<std::uint16_t>(descriptor.vendorID);
    contents.identity.product = static_cast<std::uint16_t>(descriptor.productID);
    contents.identity.serial = descriptor.serialNum;
    contents.identity.name = descriptor.name;
    // Rounds and clamps to 16 bits: 597.6 gives 598, -3 gives 0 and 70000 gives 65535. NaN and
    // infinity are caught first, because lround has no defined result for them.
    const auto mm = [](double value) {
        return static_cast<std::uint16_t>(std::isfinite(value) ? std::clamp(std::lround(value), 0L, 65535L)
                                                               : 0);
    };
    contents.widthMillimeters = mm(descriptor.sizeInMillimeters.width);
    contents.heightMillimeters = mm(descriptor.sizeInMillimeters.height);
    contents.preferred = preferred;
    return encodeEdid(contents);
}

// Under the caller's lock and grab. Turns off the outputs of dead owners, removes our properties and
// modes from them, and destroys modes of ours that dead processes left unused. `layout` is the
// configuration before and becomes the one after; `claimed` receives the outputs live owners hold.
// Answers how many outputs it freed.
int removeLeftoversLocked(RandrConnection& conn, RandrLayout& layout, std::vector<XId>& claimed) {
    std::vector<XId> dead;
    for (const auto& out : layout.outputs) {
        if (auto owner = ownerOf(conn, out.id)) {
            (owner->alive() ? claimed : dead).push_back(out.id);
        }
    }
    std::vector<XId> deadModes;  // ours, on the outputs being freed
    if (!dead.empty()) {
        // All dead outputs are planned off in one copy, so the server goes through a single layout
        // change however many there are.
        RandrLayout after = layout;
        for (XId output : dead) {
            for (XId mode : layout.output(output)->modes) {
                const ModeSpec* spec = layout.mode(mode);
                // An output may list modes that are not ours; only those with our prefix are noted
                // for destruction.
                if (spec && std::string_view(spec->name).starts_with(ownModePrefix)) {
                    deadModes.push_back(mode);
                }
            }
            planOff(after, output);
        }
        if (conn.applyLayout(layout, after) != 0) {
            kitLog(LogLevel::error, "could not turn off %zu virtual displays left by ended processes",
                   dead.size());
        }
        for (XId output : dead) {
            removeOurProperties(conn, output);
        }
        // The mode loop below and the caller need the state after the change; if it cannot be
        // read, they go on with the old one.
        if (auto now = conn.readLayout()) {
            layout = std::move(*now);
        }
    }
    bool destroyed = false;
    for (const auto& mode : layout.modes) {
        const pid_t pid = modeOwnerPid(mode.name);
        const bool onFreedOutput = std::find(deadModes.begin(), deadModes.end(), mode.id) != deadModes.end();
        // A mode name holds a pid but no boot ID, so the pid is tested against the current boot.
        // If an unrelated process now has that pid, the mode looks owned and stays. A mode on a
        // freed output goes regardless, because that output's owner tag has already shown its
        // owner to be dead.
        if (pid == 0 || (!onFreedOutput && OwnerTag{pid, OwnerTag::current().bootID}.alive())) {
            continue;
        }
        // A mode that a CRTC still shows is kept, for instance when the outputs could not be
        // turned off above.
        const bool inUse = std::any_of(layout.crtcs.begin(), layout.crtcs.end(),
                                       [&](const CrtcState& c) { return c.mode == mode.id; });
        if (!inUse) {
            destroyMode(conn, layout, mode.id);
            destroyed = true;
        }
    }
    // Read again only after the loop: replacing `layout` inside it would invalidate the modes
    // being iterated.
    if (destroyed) {
        if (auto now = conn.readLayout()) {
            layout = std::move(*now);
        }
    }
    return static_cast<int>(dead.size());
}

}  // namespace

// The virtual displays of this backend that run, in the order they were made; changed and read under
// the connection's change lock.
struct X11VirtualDisplayBackend::Running {
    // Counts up for each handle and never down, so a number is not used again after its display is
    // gone.
    std::uint64_t made = 0;
    std::vector<OwnPlacement> displays;

    // Returns a changed copy, so a plan can be tried and dropped without touching the list. An
    // entry for the same output is replaced, not doubled, and moves to the back: with A and B
    // running, with(A) gives B, A. Its `made` number still tells the order of creation.
    std::vector<OwnPlacement> with(const OwnPlacement& display) const {
        auto all = without(display.output);
        all.push_back(display);
        return all;
    }
    std::vector<OwnPlacement> without(XId output) const {
        auto all = displays;
        std::erase_if(all, [&](const OwnPlacement& d) { return d.output == output; });
        return all;
    }
};

namespace {

class X11VirtualDisplay final : public VirtualDisplayHandle {
  public:
    using Running = X11VirtualDisplayBackend::Running;

    // Must run under the change lock, as it advances the shared counter; createDisplay holds it.
    // `own_` is declared after `running_` and `output_`, so both are ready when it reads them. The
    // placement given here is provisional until the first settings.
    X11VirtualDisplay(std::shared_ptr<SharedRandrConnection> shared, std::shared_ptr<Running> running,
                      XId output, VirtualDisplayDescriptor descriptor)
        : shared_(std::move(shared)),
          running_(std::move(running)),
          output_(output),
          descriptor_(std::move(descriptor)),
          own_{output_, ++running_->made, DisplayPlacement::right} {}

    ~X11VirtualDisplay() override {
        SharedRandrConnection::Change change(*shared_);
        RandrConnection& conn = change.connection();
        // Declared after the change lock and so released before it: the server is free again
        // before another thread can start a change.
        ServerGrab grab(conn.client());
        running_->displays = running_->without(output_);
        if (const auto before = conn.readLayout()) {
            RandrLayout after = *before;
            planOff(after, output_);
            planArrange(after, running_->displays);  // the others close the gap
            if (conn.applyLayout(*before, after) != 0) {
                kitLog(LogLevel::error, "could not turn off the virtual display on output %u", output_);
            }
            // Comes after the layout change, since the mode cannot go while a CRTC shows it. Zero
            // means that no settings were ever applied.
            if (mode_ != 0) {
                destroyMode(conn, *before, mode_);
            }
        }
        // Done even when the layout could not be read; without the owner tag the output no longer
        // counts as claimed.
        removeOurProperties(conn, output_);
    }

    DisplayID displayID() const override { return output_; }

    // Creates the new mode beside the old one, switches to it and only then destroys the old. When
    // it answers false, `mode_`, `own_` and the shared list are as they were.
    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) {
            return false;
        }
        const auto& requested = settings.modes.front();
        // A scale of 0 counts as 1. The 64-bit factor keeps the products from wrapping before the
        // range check: 1280x720 at scale 2 gives 2560x1440.
        const std::uint64_t factor = std::max<std::uint32_t>(settings.scale, 1);
        const std::uint64_t width = requested.width * factor, height = requested.height * factor;
        // The descriptor's limits apply to pixels after scaling, and 0 means no limit. With
        // maxPixelsWide 2560 and scale 2, a width of 1280 passes and 1281 (2562 pixels) is
        // refused.
        if (width == 0 || height == 0 || width > 32767 || height > 32767 ||
            (descriptor_.maxPixelsWide && width > descriptor_.maxPixelsWide) ||
            (descriptor_.maxPixelsHigh && height > descriptor_.maxPixelsHigh)) {
            return false;
        }
        const ModeTiming timing = reducedBlankingTiming(
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), requested.refreshRate);

        SharedRandrConnection::Change change(*shared_);
        RandrConnection& conn = change.connection();
        if (conn.isLost()) {
            return false;
        }
        Display* d = conn.display();
        ServerGrab grab(conn.client());

        std::string name = nextModeName(timing.width, timing.height);
        XRRModeInfo info{};
        info.width = timing.width;
        info.height = timing.height;
        info.dotClock = timing.dotClock;
        info.hSyncStart = timing.hSyncStart;
        info.hSyncEnd = timing.hSyncEnd;
        info.hTotal = timing.hTotal;
        info.vSyncStart = timing.vSyncStart;
        info.vSyncEnd = timing.vSyncEnd;
        info.vTotal = timing.vTotal;
        // Points into the local string, which has to live until XRRCreateMode has sent it.
        info.name = name.data();
        info.nameLength = static_cast<unsigned>(name.size());
        info.modeFlags = (timing.hSyncPositive ? RR_HSyncPositive : RR_HSyncNegative) |
                         (timing.vSyncPositive ? RR_VSyncPositive : RR_VSyncNegative);
        XId mode = 0;
        {
            auto trap = conn.trap();
            mode = static_cast<XId>(XRRCreateMode(d, conn.root(), &info));
            if (trap.sync() != 0 || mode == 0) {
                return false;
            }
            XRRAddOutputMode(d, output_, mode);
            // Adding a mode has no reply, so only the sync shows whether it was refused. The new
            // mode is then on no output and can be destroyed directly.
            if (trap.sync() != 0) {
                if (!conn.isLost()) {
                    XRRDestroyMode(d, mode);
                }
                return false;
            }
        }
        // Read after the mode was added, so that the layout already includes it. An unreadable
        // layout takes the same way out as a refused plan.
        const auto before = conn.readLayout();
        int err = before ? 0 : planRefused;
        bool wasRunning = false;
        OwnPlacement placed;
        if (err == 0) {
            RandrLayout after = *before;
            const CrtcState* running = before->activeCrtcOf(output_);
            wasRunning = running != nullptr;
            placed = own_;
            // A running display keeps its placement whatever the new settings say; one that is off
            // takes theirs.
            if (!wasRunning) {
                placed.placement = settings.placement;
            }
            // Only a starting position: a running output keeps its corner and a new one begins at
            // the right edge, then planArrange goes over all our displays, this one included.
            err = running ? planPlace(after, output_, mode, running->x, running->y)
                          : planPlace(after, output_, mode, before->rightEdge(output_), 0);
            if (err == 0) {
                planArrange(after, running_->with(placed));
                err = conn.applyLayout(*before, after);
            }
        }
        if (err != 0) {
            if (auto now = conn.readLayout()) {
                destroyMode(conn, *now, mode);
            }
            return false;
        }
        // The old mode can go only now that the output has switched to the new one.
        if (mode_ != 0) {
            if (auto now = conn.readLayout()) {
                destroyMode(conn, *now, mode_);
            }
        }
        mode_ = mode;
        own_ = placed;
        running_->displays = running_->with(own_);
        // Scale 1 is stored as no property at all, which also clears the value left by earlier
        // HiDPI settings.
        if (factor > 1) {
            conn.writeLong(output_, conn.scaleAtom, static_cast<long>(factor));
        } else {
            conn.deleteProperty(output_, conn.scaleAtom);
        }
        // The EDID written at the claim had no preferred timing, as no mode was known yet; this
        // one names the current mode.
        const EdidBlock edid = edidFor(descriptor_, timing);
        conn.writeBytes(output_, conn.edidAtom, XA_INTEGER, edid.data(), static_cast<int>(edid.size()));
        return true;
    }

  private:
    std::shared_ptr<SharedRandrConnection> shared_;
    // Shared ownership lets a handle outlive the backend and still rearrange the displays that
    // remain.
    std::shared_ptr<Running> running_;
    XId output_;
    VirtualDisplayDescriptor descriptor_;
    // Where it goes: the placement of its first settings.
    OwnPlacement own_;
    // Our mode on the output; 0 until settings have first been applied.
    XId mode_ = 0;
};

}  // namespace

X11VirtualDisplayBackend::X11VirtualDisplayBackend(std::shared_ptr<SharedRandrConnection> shared)
    : shared_(std::move(shared)), running_(std::make_shared<Running>()) {}

int X11VirtualDisplayBackend::removeLeftovers() {
    SharedRandrConnection::Change change(*shared_);
    RandrConnection& conn = change.connection();
    ServerGrab grab(conn.client());
    auto layout = conn.readLayout();
    std::vector<XId> claimed;
    // `claimed` matters only when picking an output, so it is dropped here. An unreadable layout
    // frees nothing and answers 0.
    return layout ? removeLeftoversLocked(conn, *layout, claimed) : 0;
}

// Both arguments are ignored, since the desktop's setting alone decides. A lost connection answers
// 1.
std::uint32_t X11VirtualDisplayBackend::hiDPIScale(double /*viewerScale*/, Size /*points*/) const {
    SharedRandrConnection::Change change(*shared_);
    RandrConnection& conn = change.connection();
    if (conn.isLost()) {
        return 1;
    }
    return xclient::wholeScaleForDpi(xclient::xftDpi(conn.display()));
}

std::unique_ptr<VirtualDisplayHandle> X11VirtualDisplayBackend::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    SharedRandrConnection::Change change(*shared_);
    RandrConnection& conn = change.connection();
    // Held from the reading of the owner tags to the writing of our own, so that no other client
    // can claim the same output in between.
    ServerGrab grab(conn.client());
    auto layout = conn.readLayout();
    if (!layout) {
        return nullptr;
    }
    std::vector<XId> claimed;
    // Runs before the choice, so outputs freed here can be candidates at once.
    if (const int freed = removeLeftoversLocked(conn, *layout, claimed)) {
        kitLog(LogLevel::info, "removed %d virtual displays left by ended processes", freed);
    }
    const auto candidates = layout->freeVirtualOutputs(claimed);
    if (candidates.empty()) {
        return nullptr;
    }
    const XId output = candidates.front();
    const EdidBlock edid = edidFor(descriptor, std::nullopt);
    // The first failed write skips the rest, and the claim is undone as a whole.
    if (!conn.writeText(output, conn.ownerAtom, OwnerTag::current().text(), true) ||
        !conn.writeText(output, conn.nameAtom, descriptor.name) ||
        !conn.writeBytes(output, conn.edidAtom, XA_INTEGER, edid.data(), static_cast<int>(edid.size()))) {
        removeOurProperties(conn, output);
        return nullptr;
    }
    return std::make_unique<X11VirtualDisplay>(shared_, running_, output, descriptor);
}

}  // namespace orvane::x11
