/*
 * Turns sway outputs into virtual displays and keeps them laid out around the main output.
 * createDisplay claims an output name in the session's record under this process's pid and wraps
 * it in a handle; the output joins the layout once applySettings first succeeds. Each later change
 * of settings, and the end of a handle, calls arrange, which sends position commands. The backend
 * and its handles share one Running, whose lock orders those changes, while the record's ownerPid
 * keeps two processes from using the same output.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/SwayVirtualDisplayBackend.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "OrvaneKit/Platform/VirtualDisplayLayout.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::wlroots {

// The virtual displays of this backend that run, in the order they were made. The lock is held while
// one of them changes and the layout follows.
struct SwayVirtualDisplayBackend::Running {
    struct Display {
        std::string name;
        // Taken when the handle is made, starting at 1. It need not match the position in
        // `displays`, where a display is added on its first successful settings: if the second
        // handle starts first, the vector holds 2, then 1.
        std::uint64_t order = 0;
        DisplayPlacement placement = DisplayPlacement::right;
    };

    std::mutex mutex;
    std::uint64_t made = 0;
    std::vector<Display> displays;

    void remove(const std::string& name) {
        std::erase_if(displays, [&](const Display& d) { return d.name == name; });
    }
};

namespace {

// Moves the active outputs by the one layout rule: ours packed beside the main output, the others
// keeping their places relative to each other. A free output of ours that is parked goes under the main
// output's corner, where it takes no room.
void arrange(SwaySession& session, const std::vector<SwayVirtualDisplayBackend::Running::Display>& ours) {
    // Both lists are read anew on each call, so a caller finishes its changes in sway and in the
    // record first. The vectors below point into `outputs`.
    const auto outputs = session.outputs();
    const auto owned = session.record().entries();
    const DisplayID mainID = mainOutput(outputs, owned);
    std::vector<const SwayOutput*> arranged, parked;
    std::vector<ArrangedOutput> rects;
    // Index into `rects`, not `outputs`: with an inactive output first and the main one second, it
    // becomes 0. It stays SIZE_MAX when no arranged output is the main one.
    std::size_t main = SIZE_MAX;
    for (const auto& output : outputs) {
        if (!output.active) {
            continue;
        }
        if (hiddenAsFree(output, owned)) {
            parked.push_back(&output);
            continue;
        }
        ArrangedOutput rect;
        rect.bounds = output.rect;
        for (const auto& own : ours) {
            if (own.name == output.name) {
                rect.ours = true;
                rect.order = own.order;
                rect.placement = own.placement;
            }
        }
        if (outputDisplayID(output.name) == mainID) {
            main = rects.size();
        }
        arranged.push_back(&output);
        rects.push_back(rect);
    }
    const auto origins = arrangeVirtualDisplays(rects, main);
    std::vector<std::pair<const SwayOutput*, Point>> moves;
    for (std::size_t i = 0; i < arranged.size(); ++i) {
        moves.emplace_back(arranged[i], origins[i]);
    }
    // Without a main output `main` is still SIZE_MAX, which fails the bounds check and sends the
    // parked outputs to the default Point.
    for (const SwayOutput* output : parked) {
        moves.emplace_back(output, main < origins.size() ? origins[main] : Point{});
    }
    for (const auto& [output, origin] : moves) {
        if (output->rect.origin == origin) {
            continue;
        }
        std::string error;
        // Positions go out as whole numbers: 1919.6 becomes 1920, where std::to_string on the
        // double would write 1919.600000.
        const std::string command = "output " + output->name + " position " +
                                    std::to_string(std::lround(origin.x)) + " " +
                                    std::to_string(std::lround(origin.y));
        if (!session.run(command, error)) {
            kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
        }
    }
}

class SwayVirtualDisplay final : public VirtualDisplayHandle {
  public:
    using Running = SwayVirtualDisplayBackend::Running;

    SwayVirtualDisplay(std::shared_ptr<SwaySession> session, std::shared_ptr<Running> running,
                       std::string name)
        : session_(std::move(session)), running_(std::move(running)), name_(std::move(name)) {
        std::lock_guard lock(running_->mutex);
        own_ = {name_, ++running_->made, DisplayPlacement::right};
    }

    // The order matters: the name leaves `displays` and the record entry is freed before arrange
    // reads both, so the retired output is no longer packed as one of ours. The lock is held
    // throughout, so no other handle rearranges halfway.
    ~SwayVirtualDisplay() override {
        std::lock_guard lock(running_->mutex);
        running_->remove(name_);
        session_->retire(name_);
        const int self = ::getpid();
        session_->record().update([&](std::vector<OwnedOutput>& entries) {
            for (auto& entry : entries) {
                if (entry.name == name_ && entry.ownerPid == self) {
                    entry.ownerPid = 0;
                    return true;
                }
            }
            return false;
        });
        arrange(*session_, running_->displays);  // the others close the gap
    }

    DisplayID displayID() const override { return outputDisplayID(name_); }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) {
            return false;
        }
        const auto& mode = settings.modes.front();
        // sway scales each output by itself: pixels are points times the display's own scale.
        const int factor = static_cast<int>(std::max<std::uint32_t>(settings.scale, 1));
        std::string error;
        // The mode is given in pixels: 1280 by 800 points at scale 2 is requested as 2560 by 1600
        // with scale 2. Widening to 64 bits before multiplying keeps large sizes from overflowing
        // 32 bits.
        const auto command = outputModeCommand(name_, std::int64_t{mode.width} * factor,
                                               std::int64_t{mode.height} * factor, mode.refreshRate, factor);
        std::lock_guard lock(running_->mutex);
        // Looked up here but acted on only after the command succeeded: a refused first mode
        // leaves the display out of the layout, and later settings neither add it twice nor change
        // its placement.
        const bool wasRunning = std::any_of(running_->displays.begin(), running_->displays.end(),
                                            [&](const Running::Display& d) { return d.name == name_; });
        if (!session_->run(command, error)) {
            kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
            return false;
        }
        if (!wasRunning) {
            own_.placement = settings.placement;
            running_->displays.push_back(own_);
        }
        arrange(*session_, running_->displays);
        return true;
    }

  private:
    std::shared_ptr<SwaySession> session_;
    std::shared_ptr<Running> running_;
    std::string name_;
    // Where it goes: the placement of its first settings.
    Running::Display own_;
};

}  // namespace

SwayVirtualDisplayBackend::SwayVirtualDisplayBackend(std::shared_ptr<SwaySession> session)
    : session_(std::move(session)), running_(std::make_shared<Running>()) {}

std::unique_ptr<VirtualDisplayHandle> SwayVirtualDisplayBackend::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    const int self = ::getpid();
    const auto before = session_->outputs();
    auto exists = [](const std::vector<SwayOutput>& outputs, const std::string& name) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const SwayOutput& o) { return o.name == name; });
    };
    // Takes the name for this process, with the check and the change inside one update call
    // because lists read outside it may be out of date. A nonzero ownerPid refuses the claim, even
    // our own, so two handles do not share an output. With `mustBeListed` a name gone from the
    // record is refused instead of added.
    auto claim = [&](const std::string& name, bool mustBeListed) {
        bool claimed = false;
        session_->record().update([&](std::vector<OwnedOutput>& entries) {
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const OwnedOutput& e) { return e.name == name; });
            if (entry == entries.end()) {
                if (mustBeListed) {
                    return false;
                }
                OwnedOutput added;
                added.name = name;
                entry = entries.insert(entries.end(), added);
            } else if (entry->ownerPid != 0) {
                return false;  // another copy took it meanwhile
            }
            entry->ownerPid = self;
            entry->vendor = descriptor.vendorID;
            entry->product = descriptor.productID;
            entry->serial = descriptor.serialNum;
            entry->displayName = descriptor.name;
            claimed = true;
            return true;
        });
        return claimed;
    };

    // A free entry is reused only if sway listed its output above; when a claim is lost, the
    // search goes on with the next entry.
    for (const auto& entry : session_->record().entries()) {
        if (entry.ownerPid == 0 && exists(before, entry.name) && claim(entry.name, true)) {
            kitLog(LogLevel::info, "sway: reusing output %s for \"%s\"", entry.name.c_str(),
                   descriptor.name.c_str());
            return std::make_unique<SwayVirtualDisplay>(session_, running_, entry.name);
        }
    }

    std::string error;
    if (!session_->run("create_output", error)) {
        kitLog(LogLevel::error, "sway: create_output failed: %s", error.c_str());
        return nullptr;
    }
    // The new output's name is found by comparison: with HEADLESS-1 in `before` and HEADLESS-1 and
    // HEADLESS-2 listed afterwards, HEADLESS-2 is the candidate.
    std::set<std::string> known;
    for (const auto& output : before) {
        known.insert(output.name);
    }
    for (const auto& output : session_->outputs()) {
        // Another program may add an output at the same moment: the new one that is nobody's is ours.
        if (!known.count(output.name) && !session_->record().find(output.name) && claim(output.name, false)) {
            kitLog(LogLevel::info, "sway: created output %s for \"%s\"", output.name.c_str(),
                   descriptor.name.c_str());
            return std::make_unique<SwayVirtualDisplay>(session_, running_, output.name);
        }
    }
    kitLog(LogLevel::error, "sway: create_output succeeded but no new output appeared");
    return nullptr;
}

}  // namespace orvane::wlroots
