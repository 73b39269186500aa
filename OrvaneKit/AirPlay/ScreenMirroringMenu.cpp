/*
 * Finds elements in the accessibility trees of the menu-bar applications and presses them.
 * toggle() uses a device list that is already open; otherwise it presses a menu-bar item, polls
 * until the list and the device's entry show, and hands both to pressDevice() for the final press.
 * The searches all go through first(), which walks a tree from a given element. Nothing is kept
 * between calls, and each look for the list starts again from the running application, so a menu
 * that opens late is still found.
 */
#include "OrvaneKit/AirPlay/ScreenMirroringMenu.hpp"

#include <array>
#include <thread>

namespace orvane::ScreenMirroringMenu {

namespace {

constexpr std::array<std::string_view, 3> menuBarApplications{
    "com.apple.MenuBarAgent", "com.apple.controlcenter", "com.apple.systemuiserver"};
constexpr std::string_view controlCenter = "com.apple.controlcenter";
constexpr std::string_view screenMirroringItem = "com.apple.menuextra.screen-mirroring";
constexpr std::string_view controlCenterItem = "com.apple.menuextra.controlcenter";
constexpr std::string_view deviceListIdentifier = "screen-mirroring-device-list";
constexpr std::string_view deviceEntryPrefix = "screen-mirroring-device-AirPlay:";
constexpr std::string_view press = "AXPress";

using Element = AccessibilityElementRef;
using Test = std::function<bool(const Element&)>;

// A missing attribute and one of another type both read as the empty string, so a comparison with
// a non-empty constant just fails.
std::string str(const Element& element, std::string_view attribute) {
    const auto value = element->attribute(attribute);
    const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text ? *text : std::string();
}

std::vector<Element> elements(const Element& element, std::string_view attribute) {
    const auto value = element->attribute(attribute);
    const auto* list = value ? std::get_if<std::vector<Element>>(&*value) : nullptr;
    return list ? *list : std::vector<Element>();
}

// Tests an element before its children and goes down one branch before the next, so an outer match
// wins over one inside it. The starting element is depth 0: elements at depth 14 are still tested,
// but their children are not read, which bounds the recursion.
Element first(const Element& element, int depth, const Test& test) {
    if (!element) {
        return nullptr;
    }
    if (test(element)) {
        return element;
    }
    if (depth >= maxSearchDepth) {
        return nullptr;
    }
    for (const auto& child : elements(element, "AXChildren")) {
        if (auto hit = first(child, depth + 1, test)) {
            return hit;
        }
    }
    return nullptr;
}

// The test keeps the view, not a copy, so the characters must outlive it.
Test identifierIs(std::string_view identifier) {
    return [identifier](const Element& element) { return str(element, "AXIdentifier") == identifier; };
}

// Applications are tried in the order of menuBarApplications. One that is not found, has no extras
// bar or holds no such item is passed over, and the first hit ends the search.
Element menuExtra(const AccessibilityTree& tree, std::string_view identifier) {
    for (const auto bundle : menuBarApplications) {
        const auto app = tree.application(bundle);
        if (!app) {
            continue;
        }
        const auto bar = app->attribute("AXExtrasMenuBar");
        const auto* barElement = bar ? std::get_if<Element>(&*bar) : nullptr;
        if (!barElement || !*barElement) {
            continue;
        }
        if (auto hit = first(*barElement, 0, identifierIs(identifier))) {
            return hit;
        }
    }
    return nullptr;
}

// The first hit of the test in Control Center's windows.
Element inControlCenter(const AccessibilityTree& tree, const Test& test) {
    const auto app = tree.application(controlCenter);
    if (!app) {
        return nullptr;
    }
    for (const auto& window : elements(app, "AXWindows")) {
        if (auto hit = first(window, 0, test)) {
            return hit;
        }
    }
    return nullptr;
}

Element deviceList(const AccessibilityTree& tree) {
    return inControlCenter(tree, identifierIs(deviceListIdentifier));
}

// The role check matters because a stop button can carry the same identifier as the entry. The
// name must equal the description exactly.
Element toggleFor(std::string_view name, const Element& list) {
    return first(list, 0, [name](const Element& element) {
        return str(element, "AXRole") == "AXCheckBox" &&
               str(element, "AXIdentifier").starts_with(deviceEntryPrefix) &&
               str(element, "AXDescription") == name;
    });
}

// A null `closing` means the menu was open beforehand and is left as it is.
Result pressDevice(const AccessibilityTree& tree, std::string_view name, bool stop, const Element& list,
                   const Element& closing) {
    const auto entry = toggleFor(name, list);
    if (!entry) {
        return Result::deviceMissing;
    }
    auto target = entry;
    // The stop button is recognised by sharing the entry's identifier. Without such a button, the
    // entry itself is pressed.
    if (stop) {
        const auto identifier = str(entry, "AXIdentifier");
        if (auto button = first(list, 0, [&identifier](const Element& element) {
                return str(element, "AXRole") == "AXButton" && str(element, "AXIdentifier") == identifier &&
                       str(element, "AXDescription").starts_with("Stop ");
            })) {
            target = button;
        }
    }
    target->perform(press);
    // The press may already have closed the menu. Pressing the menu-bar item then would open it
    // again, so it is pressed only while the list still shows.
    if (closing && deviceList(tree)) {
        closing->perform(press);
    }
    return Result::pressed;
}

// Looks once, then again after each sleep while the deadline has not passed.
template <class Look>
auto waitFor(const Waiter& waiter, double poll, double timeout, Look look) -> decltype(look()) {
    const auto deadline = waiter.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(timeout));
    for (;;) {
        if (auto hit = look()) {
            return hit;
        }
        waiter.sleep(poll);
        // Checked after the sleep, so there is at least one look even with a zero timeout. With a
        // poll of 0.5 and a timeout of 1, a clock moved only by sleeping gives looks at 0 and 0.5,
        // and the wait ends at 1 without a third.
        if (!(waiter.now() < deadline)) {
            return nullptr;
        }
    }
}

}  // namespace

std::string_view describe(Result result) {
    switch (result) {
        case Result::pressed:
            return "pressed";
        case Result::menuMissing:
            return "menuMissing";
        case Result::deviceMissing:
            return "deviceMissing";
        case Result::noResponse:
            return "noResponse";
    }
    return "unknown";
}

Waiter Waiter::real() {
    return Waiter{
        [] { return std::chrono::steady_clock::now(); },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

bool isAvailable(const AccessibilityTree& tree) {
    return menuExtra(tree, screenMirroringItem) || menuExtra(tree, controlCenterItem) || deviceList(tree);
}

Result toggle(const AccessibilityTree& tree, std::string_view deviceName, bool stop, double poll,
              double timeout, const Waiter& waiter) {
    if (const auto list = deviceList(tree)) {
        return pressDevice(tree, deviceName, stop, list, nullptr);
    }

    // The item of its own is preferred, as one press on it leads to the list; Control Center needs
    // a second press on its module.
    auto closing = menuExtra(tree, screenMirroringItem);
    if (closing) {
        closing->perform(press);
    } else {
        closing = menuExtra(tree, controlCenterItem);
        if (!closing) {
            return Result::menuMissing;
        }
        closing->perform(press);
        const auto module = waitFor(waiter, poll, timeout, [&tree] {
            return inControlCenter(tree, [](const Element& element) {
                return str(element, "AXIdentifier").find("screen-mirroring") != std::string::npos ||
                       str(element, "AXDescription") == "Screen Mirroring";
            });
        });
        // Without the module the list may still show: the wait below decides.
        if (module) {
            module->perform(press);
        }
    }

    // Each wait counts from its own start: with a timeout of 5 seconds, the way through Control
    // Center can block for about 15.
    const auto list = waitFor(waiter, poll, timeout, [&tree] { return deviceList(tree); });
    if (!list) {
        return Result::menuMissing;
    }
    // The list can show before its entries do, so the entry gets its own wait. pressDevice() looks
    // it up again.
    const auto entry = waitFor(waiter, poll, timeout, [&] { return toggleFor(deviceName, list); });
    if (!entry) {
        return Result::deviceMissing;
    }
    return pressDevice(tree, deviceName, stop, list, closing);
}

}  // namespace orvane::ScreenMirroringMenu
