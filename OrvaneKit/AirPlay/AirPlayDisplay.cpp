/*
 * Answers questions about AirPlay displays by querying the display services anew on each call;
 * nothing is kept between calls. connected builds the list that the manager works from, using
 * isAirPlay as its filter, and mainSource picks what a mirroring display should show.
 */
#include "OrvaneKit/AirPlay/AirPlayDisplay.hpp"

#include <algorithm>

namespace orvane {

// Both numbers have to match; a display sharing just one of them is not taken for AirPlay.
bool AirPlayDisplay::isAirPlay(const DisplayServices& services, DisplayID display) {
    return services.vendorNumber(display) == vendorNumber && services.modelNumber(display) == modelNumber;
}

std::vector<DisplayID> AirPlayDisplay::onlineIDs(const DisplayServices& services) {
    return services.onlineDisplays();
}

DisplayID AirPlayDisplay::mainSource(const DisplayServices& services, const std::vector<DisplayID>& online) {
    const DisplayID main = services.mainDisplay();
    if (!isAirPlay(services, main)) {
        return main;
    }
    std::vector<DisplayID> others;
    std::copy_if(online.begin(), online.end(), std::back_inserter(others),
                 [&](DisplayID id) { return !isAirPlay(services, id); });
    // With nothing but AirPlay displays online the main one is returned after all, so a caller
    // must be ready to get back the very display it wants to mirror to.
    if (others.empty()) {
        return main;
    }
    const auto builtin =
        std::find_if(others.begin(), others.end(), [&](DisplayID id) { return services.isBuiltin(id); });
    return builtin != others.end() ? *builtin : others.front();
}

std::vector<AirPlayDisplay> AirPlayDisplay::connected(const DisplayServices& services,
                                                      const std::map<DisplayID, std::string>& knownNames) {
    const auto online = services.onlineDisplays();
    // The names the desktop shows its screens by; a display that mirrors another shows no screen.
    std::map<DisplayID, std::string> screenNames;
    for (const DisplayID id : services.activeDisplays()) {
        auto name = services.displayName(id);
        if (!name.empty()) {
            screenNames.emplace(id, std::move(name));
        }
    }
    std::vector<AirPlayDisplay> list;
    for (const DisplayID id : online) {
        if (!isAirPlay(services, id)) {
            continue;
        }
        std::string name;
        if (const auto screen = screenNames.find(id); screen != screenNames.end()) {
            name = screen->second;
            // The desktop's suffix is cut off to leave the receiver's name: "Den (AirPlay)"
            // becomes "Den".
            constexpr std::string_view suffix = " (AirPlay)";
            if (name.ends_with(suffix)) {
                name.erase(name.size() - suffix.size());
            }
        } else if (const auto known = knownNames.find(id); known != knownNames.end()) {
            name = known->second;
        } else {
            name = placeholderName;
        }
        // A mirror pair is recorded on one side only. If this display follows nobody, the first
        // online display that follows it is taken as the partner.
        DisplayID mirrors = services.mirrorsDisplay(id);
        if (mirrors == nullDisplayID) {
            const auto follower = std::find_if(online.begin(), online.end(), [&](DisplayID other) {
                return other != id && services.mirrorsDisplay(other) == id;
            });
            mirrors = follower != online.end() ? *follower : nullDisplayID;
        }
        list.push_back(AirPlayDisplay{id, std::move(name), mirrors});
    }
    return list;
}

}  // namespace orvane
