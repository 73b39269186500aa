/*
 * Recognises AirPlay displays in a display snapshot by vendor and model number, picks the display
 * that mirroring shows by default, and lists the connected AirPlay displays. The functions only
 * read the snapshot they are given, and both the source choice and the list rest on the same
 * isAirPlay test.
 */
#include "OrvaneKit/AirPlay/AirPlayDisplay.hpp"

#include <algorithm>

namespace orvane {

bool AirPlayDisplay::isAirPlay(const DisplaySnapshot& displays, DisplayID display) {
    return displays.vendorNumber(display) == vendorNumber && displays.modelNumber(display) == modelNumber;
}

DisplayID AirPlayDisplay::mainSource(const DisplaySnapshot& displays) {
    const DisplayID main = displays.mainDisplay();
    if (!isAirPlay(displays, main)) {
        return main;
    }
    const auto online = displays.onlineDisplays();
    std::vector<DisplayID> others;
    std::copy_if(online.begin(), online.end(), std::back_inserter(others),
                 [&](DisplayID id) { return !isAirPlay(displays, id); });
    // With only AirPlay displays online this returns one of them, so a caller must allow for a
    // source equal to the display it wants to mirror onto, as AirPlayManager::apply does.
    if (others.empty()) {
        return main;
    }
    const auto builtin =
        std::find_if(others.begin(), others.end(), [&](DisplayID id) { return displays.isBuiltin(id); });
    return builtin != others.end() ? *builtin : others.front();
}

std::vector<AirPlayDisplay> AirPlayDisplay::connected(const DisplaySnapshot& displays,
                                                      const std::map<DisplayID, std::string>& knownNames) {
    const auto online = displays.onlineDisplays();
    // The names the desktop shows its screens by; a display that mirrors another shows no screen.
    std::map<DisplayID, std::string> screenNames;
    for (const DisplayID id : displays.activeDisplays()) {
        auto name = displays.displayName(id);
        if (!name.empty()) {
            screenNames.emplace(id, std::move(name));
        }
    }
    std::vector<AirPlayDisplay> list;
    for (const DisplayID id : online) {
        if (!isAirPlay(displays, id)) {
            continue;
        }
        std::string name;
        if (const auto screen = screenNames.find(id); screen != screenNames.end()) {
            name = screen->second;
            constexpr std::string_view suffix = " (AirPlay)";
            // "Living Room (AirPlay)" becomes "Living Room", which lets the manager compare it
            // with the receiver's name.
            if (name.ends_with(suffix)) {
                name.erase(name.size() - suffix.size());
            }
        } else if (const auto known = knownNames.find(id); known != knownNames.end()) {
            name = known->second;
        } else {
            name = placeholderName;
        }
        DisplayID mirrors = displays.mirrorsDisplay(id);
        // A mirror pair is recorded on the follower only. If display 1 mirrors AirPlay display 7,
        // mirrorsDisplay(7) is null, so the search for a follower finds 1 and stores it as the
        // partner.
        if (mirrors == nullDisplayID) {
            const auto follower = std::find_if(online.begin(), online.end(), [&](DisplayID other) {
                return other != id && displays.mirrorsDisplay(other) == id;
            });
            mirrors = follower != online.end() ? *follower : nullDisplayID;
        }
        list.push_back(AirPlayDisplay{id, std::move(name), mirrors});
    }
    return list;
}

}  // namespace orvane
