#include "OrvaneKit/Platform/Linux/Accessibility/LinuxAccessibilityTree.hpp"

namespace orvane {

// The applications asked for are the ones that draw the system's menu-bar items elsewhere; no Linux
// desktop runs them, and the desktops' own accessibility buses offer no AirPlay menu to drive.
AccessibilityElementRef LinuxAccessibilityTree::application(std::string_view) const {
    return nullptr;
}

}  // namespace orvane
