// The desktop's accessibility tree as the Screen Mirroring menu automation walks it: running
// applications by identifier, their elements' attributes (texts, one element, lists of elements) and the
// press action. Linux desktops offer no such menu (Platform/Linux/Accessibility); tests build trees in
// memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class AccessibilityElement;
using AccessibilityElementRef = std::shared_ptr<AccessibilityElement>;

// An attribute's value: a text, one element, or a list of elements.
using AccessibilityValue =
    std::variant<std::string, AccessibilityElementRef, std::vector<AccessibilityElementRef>>;

class AccessibilityElement {
  public:
    virtual ~AccessibilityElement() = default;
    // The attribute's value; none when the element has no such attribute or it cannot be read (an
    // element that vanished, a process without the permission).
    virtual std::optional<AccessibilityValue> attribute(std::string_view name) const = 0;
    // Performs the action ("AXPress"); answers 0, or an error code.
    virtual int perform(std::string_view action) = 0;
};

class AccessibilityTree {
  public:
    virtual ~AccessibilityTree() = default;
    // The element of the first running application with this identifier; null when none runs.
    virtual AccessibilityElementRef application(std::string_view identifier) const = 0;
};

}  // namespace orvane
