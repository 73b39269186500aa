/*
 * Provides virtual displays as sway outputs, with a shared record telling which outputs belong to
 * which process. createDisplay() first tries to take over a recorded output that has no owner, and
 * otherwise asks sway for a new one and finds it by comparing the output lists from before and
 * after. The returned handle sets the mode in applySettings(), and its destructor turns the output
 * off and gives it back to the record. An owner pid of 0 marks an output as free for reuse.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/SwayVirtualDisplayBackend.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::wlroots {

namespace {

class SwayVirtualDisplay final : public VirtualDisplayHandle {
  public:
    SwayVirtualDisplay(std::shared_ptr<SwaySession> session, std::string name)
        : session_(std::move(session)), name_(std::move(name)) {}

    ~SwayVirtualDisplay() override {
        // The output is retired while the record still names this process as owner. In the
        // opposite order another copy could claim the freed output and then have it turned off
        // under it.
        session_->retire(name_);
        const int self = ::getpid();
        session_->record().update([&](std::vector<OwnedOutput>& entries) {
            for (auto& entry : entries) {
                // The pid is compared as well as the name, so that an entry now held by another
                // process is left alone. The entry stays in the list with owner 0, which is what
                // createDisplay() looks for.
                if (entry.name == name_ && entry.ownerPid == self) {
                    entry.ownerPid = 0;
                    return true;
                }
            }
            return false;
        });
    }

    // Derived from the name alone, so an output that is reused keeps its display number.
    DisplayID displayID() const override { return outputDisplayID(name_); }

    // Only the first mode is applied. The command also says "enable", which turns an output that
    // retire() disabled back on.
    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (settings.modes.empty()) {
            return false;
        }
        const auto& mode = settings.modes.front();
        // sway scales each output by itself: pixels are points times the display's own scale.
        const int factor = static_cast<int>(std::max<std::uint32_t>(settings.scale, 1));
        std::string error;
        // A 1920x1080 mode at scale 2 asks sway for 3840x2160 pixels with scale 2, which leaves
        // 1920x1080 points in the layout. The sizes are widened to 64 bits before they are
        // multiplied.
        const auto command = outputModeCommand(name_, std::int64_t{mode.width} * factor,
                                               std::int64_t{mode.height} * factor, mode.refreshRate, factor);
        if (!session_->run(command, error)) {
            kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
            return false;
        }
        return true;
    }

  private:
    std::shared_ptr<SwaySession> session_;
    std::string name_;
};

}  // namespace

std::unique_ptr<VirtualDisplayHandle> SwayVirtualDisplayBackend::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    const int self = ::getpid();
    // Must be read before create_output runs: it shows which recorded outputs still exist and,
    // later, which output is new.
    const auto before = session_->outputs();
    auto exists = [](const std::vector<SwayOutput>& outputs, const std::string& name) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const SwayOutput& o) { return o.name == name; });
    };
    // Looks the entry up again inside update(), since the owner may have changed after the
    // caller's own check. With mustBeListed a vanished entry is a failure; without it a missing
    // entry is added. Success also overwrites the identity with this descriptor's, so a reused
    // output reports the new display's numbers and name.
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

    for (const auto& entry : session_->record().entries()) {
        // claim() comes last because it writes to the record; the cheaper tests rule out owned
        // outputs and those that sway no longer lists.
        if (entry.ownerPid == 0 && exists(before, entry.name) && claim(entry.name, true)) {
            kitLog(LogLevel::info, "sway: reusing output %s for \"%s\"", entry.name.c_str(),
                   descriptor.name.c_str());
            return std::make_unique<SwayVirtualDisplay>(session_, entry.name);
        }
    }

    std::string error;
    if (!session_->run("create_output", error)) {
        kitLog(LogLevel::error, "sway: create_output failed: %s", error.c_str());
        return nullptr;
    }
    // The reply to create_output is used only as success or failure here, so the new output is
    // identified as a name that was not in the earlier list.
    std::set<std::string> known;
    for (const auto& output : before) {
        known.insert(output.name);
    }
    for (const auto& output : session_->outputs()) {
        // Another program may add an output at the same moment: the new one that is nobody's is ours.
        if (!known.count(output.name) && !session_->record().find(output.name) && claim(output.name, false)) {
            kitLog(LogLevel::info, "sway: created output %s for \"%s\"", output.name.c_str(),
                   descriptor.name.c_str());
            return std::make_unique<SwayVirtualDisplay>(session_, output.name);
        }
    }
    // Also reached when new outputs did appear but each was already in the record or was claimed
    // by another copy first.
    kitLog(LogLevel::error, "sway: create_output succeeded but no new output appeared");
    return nullptr;
}

}  // namespace orvane::wlroots
