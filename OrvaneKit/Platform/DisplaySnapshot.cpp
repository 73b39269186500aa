// The lookups of a display snapshot (DisplaySnapshot in DisplayServices.hpp).
#include <algorithm>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane {

namespace {

// Goes through find and copies one member out. An ID that find does not know gives a
// value-initialised T, such as 0, false, an empty string or an empty optional, so callers cannot
// tell an unknown display from one whose field holds that value. Offline displays are answered
// too, since find does not look at `online`.
template <class T>
T fieldOf(const DisplaySnapshot& snapshot, DisplayID display, T DisplayDescription::*member) {
    const DisplayDescription* found = snapshot.find(display);
    return found ? found->*member : T{};
}

}  // namespace

// A linear search in which the first entry wins if an ID occurs twice. The pointer leads into
// `displays`, so it holds only until that vector is changed or destroyed.
const DisplayDescription* DisplaySnapshot::find(DisplayID display) const {
    if (display == nullDisplayID) {
        return nullptr;
    }
    const auto it = std::find_if(displays.begin(), displays.end(),
                                 [&](const DisplayDescription& d) { return d.id == display; });
    return it == displays.end() ? nullptr : &*it;
}

std::vector<DisplayID> DisplaySnapshot::onlineDisplays() const {
    std::vector<DisplayID> ids;
    for (const auto& d : displays) {
        if (d.online) {
            ids.push_back(d.id);
        }
    }
    return ids;
}

std::vector<DisplayID> DisplaySnapshot::activeDisplays() const {
    std::vector<DisplayID> ids;
    for (const auto& d : displays) {
        // A display that mirrors another is left out, while the one it mirrors stays in as long as
        // it mirrors nothing itself.
        if (d.online && d.mirrors == nullDisplayID) {
            ids.push_back(d.id);
        }
    }
    return ids;
}

// Each set starts with the mirrored display, followed by its online mirrors in the order of
// `displays`. With 2 and 3 both mirroring 1, display 2 opens the set {1, 2} and display 3 extends
// it to {1, 2, 3}. The front ID comes from `mirrors` alone, without checking that this display is
// online or listed.
std::vector<std::vector<DisplayID>> DisplaySnapshot::mirrorSets() const {
    std::vector<std::vector<DisplayID>> sets;
    for (const auto& d : displays) {
        if (!d.online || d.mirrors == nullDisplayID) {
            continue;
        }
        auto set =
            std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.front() == d.mirrors; });
        if (set == sets.end()) {
            sets.push_back({d.mirrors});
            // push_back may move the sets in memory, so the iterator is taken afresh.
            set = sets.end() - 1;
        }
        set->push_back(d.id);
    }
    return sets;
}

std::uint32_t DisplaySnapshot::vendorNumber(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::vendor);
}

std::uint32_t DisplaySnapshot::modelNumber(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::model);
}

std::uint32_t DisplaySnapshot::serialNumber(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::serial);
}

std::string DisplaySnapshot::displayName(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::name);
}

std::string DisplaySnapshot::connectorName(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::connector);
}

bool DisplaySnapshot::isBuiltin(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::builtin);
}

bool DisplaySnapshot::isInMirrorSet(DisplayID display) const {
    const DisplayDescription* found = find(display);
    if (!found || !found->online) {
        return false;
    }
    // A mirrored display has no mark of its own, so the others are searched for an online one that
    // points at it.
    return found->mirrors != nullDisplayID ||
           std::any_of(displays.begin(), displays.end(),
                       [&](const DisplayDescription& d) { return d.online && d.mirrors == display; });
}

DisplayID DisplaySnapshot::mirrorsDisplay(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::mirrors);
}

Rect DisplaySnapshot::bounds(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::bounds);
}

std::optional<DisplayModeInfo> DisplaySnapshot::currentMode(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::currentMode);
}

std::vector<DisplayModeInfo> DisplaySnapshot::allModes(DisplayID display) const {
    return fieldOf(*this, display, &DisplayDescription::modes);
}

}  // namespace orvane
