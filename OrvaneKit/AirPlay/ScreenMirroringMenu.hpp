// Starts and stops AirPlay mirroring to a receiver the way a user would: opens the Screen Mirroring menu
// (its own menu-bar item, or Control Center's module), waits for the device list, and presses the
// receiver's entry or its stop button. Blocking and synchronous: run it off the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "OrvaneKit/Platform/AccessibilityTree.hpp"

namespace orvane {

namespace ScreenMirroringMenu {

enum class Result {
    pressed,
    menuMissing,    // no menu could be opened, or its device list never showed
    deviceMissing,  // the list showed without the device
    noResponse,     // the display did not come or go after the press (the AirPlay manager's verdict)
};

std::string_view describe(Result result);

// How the waits tell time and sleep; tests pass a clock that moves only when slept on.
struct Waiter {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(double seconds)> sleep;

    static Waiter real();
};

// Deepest level below a search's starting element that is still tested.
inline constexpr int maxSearchDepth = 14;

// Whether any running application offers the menu (its menu-bar item, Control Center's, or an open
// device list).
bool isAvailable(const AccessibilityTree& tree);

// `poll`: seconds between checks; `timeout`: seconds each of the three waits may last.
Result toggle(const AccessibilityTree& tree, std::string_view deviceName, bool stop, double poll,
              double timeout, const Waiter& waiter = Waiter::real());

}  // namespace ScreenMirroringMenu

}  // namespace orvane
