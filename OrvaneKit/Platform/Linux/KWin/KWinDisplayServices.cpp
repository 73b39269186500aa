/*
 * Presents KWin's output devices as the kit's displays and collects changes to them into
 * transactions. A KWinConfiguration copies the output list when it begins, gathers at most one
 * OutputChange for each output, and hands the whole batch to the devices in apply().
 * KWinDisplayServices builds each snapshot from the devices and our record, and watches the
 * devices to announce the difference between the last list and the new one. Both share the same
 * KWinOutputDevices, so its watcher must be cleared before the services go.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinDisplayServices.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

KWinConfiguration::KWinConfiguration(std::shared_ptr<KWinOutputDevices> devices)
    : devices_(std::move(devices)), outputs_(devices_->outputs()) {}

// Finds the output by the number derived from its name, then returns its pending change or appends
// an empty one. Repeated steps on a display therefore merge: a position followed by a scale gives
// one entry carrying both. The pointer goes into changes_, whose growth can move the entries, so
// use it before asking for another display's change.
OutputChange* KWinConfiguration::change(DisplayID display) {
    const auto output = std::find_if(outputs_.begin(), outputs_.end(), [display](const KWinOutput& o) {
        return wlroots::outputDisplayID(o.name) == display;
    });
    if (output == outputs_.end()) {
        return nullptr;
    }
    for (auto& change : changes_) {
        if (change.output == output->name) {
            return &change;
        }
    }
    auto& added = changes_.emplace_back();
    added.output = output->name;
    return &added;
}

// An inactive output counts as unknown here, unlike in the other steps, which accept any listed
// output. No entry is added to changes_ either way.
ConfigurationResult KWinConfiguration::configureMirror(DisplayID display, DisplayID mirrorOf) {
    const auto output = std::find_if(outputs_.begin(), outputs_.end(), [display](const KWinOutput& o) {
        return wlroots::outputDisplayID(o.name) == display && o.active;
    });
    if (output == outputs_.end()) {
        return ConfigurationResult::unknownDisplay();
    }
    // KWin 5.27 cannot mirror: ending a mirroring that cannot exist is all that succeeds.
    return mirrorOf == nullDisplayID ? ConfigurationResult::success() : ConfigurationResult::failed();
}

ConfigurationResult KWinConfiguration::configureMode(DisplayID display, const DisplayModeInfo& mode) {
    OutputChange* change = this->change(display);
    if (!change) {
        return ConfigurationResult::unknownDisplay();
    }
    // This search cannot miss: change->output was copied from an entry of outputs_, and that list
    // does not change during the transaction.
    const auto& output = *std::find_if(outputs_.begin(), outputs_.end(),
                                       [&](const KWinOutput& o) { return o.name == change->output; });
    for (const auto& offered : output.modes) {
        // Mode numbers are worked out with the scale the output had when the transaction began. A
        // configureScale() earlier in the same transaction therefore does not disturb the match.
        if (wlroots::modeInfo(offered, output.scale).modeID == mode.modeID) {
            change->mode = offered;
            return ConfigurationResult::success();
        }
    }
    return ConfigurationResult::unknownDisplay();
}

ConfigurationResult KWinConfiguration::edit(DisplayID display,
                                            const std::function<void(OutputChange&)>& set) {
    OutputChange* change = this->change(display);
    if (!change) {
        return ConfigurationResult::unknownDisplay();
    }
    set(*change);
    return ConfigurationResult::success();
}

ConfigurationResult KWinConfiguration::configurePosition(DisplayID display, Point origin) {
    return edit(display, [&](OutputChange& change) { change.position = origin; });
}

ConfigurationResult KWinConfiguration::configureScale(DisplayID display, double scale) {
    // The display is checked before the scale, so an unknown display with a bad scale is reported
    // as unknown.
    if (!this->change(display)) {
        return ConfigurationResult::unknownDisplay();
    }
    // NaN compares false with 0 and would pass the second test alone; isfinite() stops it, and
    // infinity too.
    if (!std::isfinite(scale) || scale <= 0) {
        return ConfigurationResult::failed();
    }
    return edit(display, [&](OutputChange& change) { change.scale = scale; });
}

ConfigurationResult KWinConfiguration::configureEnabled(DisplayID display, bool enabled) {
    return edit(display, [&](OutputChange& change) { change.enabled = enabled; });
}

// With nothing collected, this succeeds without sending KWin a transaction.
ConfigurationResult KWinConfiguration::apply(ConfigureOption) {
    // KWin keeps what a transaction sets in its own configuration: both options last as long as it does.
    return changes_.empty() ? ConfigurationResult::success() : devices_->apply(changes_);
}

// devices is passed on by copy, not moved, because the same argument list still reads its
// socketPath() and the order of evaluation is not fixed.
KWinDisplayServices::KWinDisplayServices(std::shared_ptr<KWinOutputDevices> devices, std::string recordFolder)
    : KWinDisplayServices(devices,
                          wlroots::OutputRecord(recordFolder.empty() ? wlroots::OutputRecord::defaultFolder()
                                                                     : std::move(recordFolder),
                                                devices->socketPath())) {}

// last_ is read through devices_, as the parameter has been moved from by then. It is filled
// before watch() starts, so the first report has a list to be compared with.
KWinDisplayServices::KWinDisplayServices(std::shared_ptr<KWinOutputDevices> devices,
                                         wlroots::OutputRecord record)
    : devices_(std::move(devices)), record_(std::move(record)), last_(devices_->outputs()) {
    devices_->watch([this](const std::vector<KWinOutput>& now) {
        if (now != last_) {
            // The announcement needs the old list, so last_ is replaced only afterwards. Reports
            // equal to last_ are dropped by the test above.
            callbacks_.announce(wlroots::outputChanges(last_, now));
            last_ = now;
        }
    });
}

KWinDisplayServices::~KWinDisplayServices() {
    // The watcher captures this; an empty function replaces it before the members it uses are
    // destroyed.
    devices_->watch({});
}

std::string KWinDisplayServices::backendName() const {
    return "KWin output devices at " + devices_->socketPath();
}

DisplaySnapshot KWinDisplayServices::snapshot() const {
    const auto owned = record_.entries();
    const auto outputs = devices_->outputs();
    // The same two readings serve both the choice of the main output and the snapshot, so the main
    // display cannot come from a different list.
    return wlroots::outputSnapshot(outputs, owned, wlroots::mainOutput(outputs, owned));
}

std::unique_ptr<DisplayConfiguration> KWinDisplayServices::beginConfiguration() {
    return beginKWinConfiguration();
}

std::unique_ptr<KWinConfiguration> KWinDisplayServices::beginKWinConfiguration() {
    // Each configuration takes its own copy of the outputs, so one begun before an output appeared
    // does not know that output.
    return std::make_unique<KWinConfiguration>(devices_);
}

std::uint64_t KWinDisplayServices::addReconfigurationCallback(ReconfigurationCallback callback) {
    return callbacks_.add(std::move(callback));
}

void KWinDisplayServices::removeReconfigurationCallback(std::uint64_t token) {
    callbacks_.remove(token);
}

bool KWinDisplayServices::screenCaptureAllowed() const {
    return devices_->versions().screencast > 0;
}

std::shared_ptr<KWinDisplayServices> openDisplayServices(const std::string& socket,
                                                         const wlroots::OutputRecord& record,
                                                         std::string& whyNot) {
    auto devices = KWinOutputDevices::open(socket, whyNot);
    if (!devices) {
        return nullptr;
    }
    return std::make_shared<KWinDisplayServices>(std::move(devices), record);
}

}  // namespace orvane::kwin
