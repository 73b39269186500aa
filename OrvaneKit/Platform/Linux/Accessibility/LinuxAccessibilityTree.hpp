// The accessibility tree on Linux desktops, as far as the Screen Mirroring automation asks: no running
// application offers a Screen Mirroring or Control Center menu, so none is ever found and toggling
// AirPlay ends with "menu missing".
#pragma once

#include "OrvaneKit/Platform/AccessibilityTree.hpp"

namespace orvane {

class LinuxAccessibilityTree final : public AccessibilityTree {
  public:
    AccessibilityElementRef application(std::string_view identifier) const override;
};

}  // namespace orvane
