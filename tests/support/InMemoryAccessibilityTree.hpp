// An accessibility tree built in memory: applications by identifier, elements with text attributes,
// children, windows and a menu-bar extras bar, and a press action that counts presses and may change
// the tree (a menu that opens).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/AccessibilityTree.hpp"

namespace orvane::test {

class InMemoryElement final : public AccessibilityElement,
                              public std::enable_shared_from_this<InMemoryElement> {
  public:
    // An element with the given "AXRole", "AXIdentifier" and "AXDescription" (empty ones left out).
    static std::shared_ptr<InMemoryElement> make(std::string role = {}, std::string identifier = {},
                                                 std::string description = {});

    // Builders; each answers the element itself.
    std::shared_ptr<InMemoryElement> add(std::shared_ptr<InMemoryElement> child);
    std::shared_ptr<InMemoryElement> addWindow(std::shared_ptr<InMemoryElement> window);
    void removeWindows();
    void setExtrasMenuBar(std::shared_ptr<InMemoryElement> bar);
    void setText(const std::string& attribute, std::string value);
    // Runs on every "AXPress", after it is counted.
    void onPress(std::function<void()> action);

    int presses() const;

    std::optional<AccessibilityValue> attribute(std::string_view name) const override;
    int perform(std::string_view action) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::vector<AccessibilityElementRef> children_;
    std::vector<AccessibilityElementRef> windows_;
    AccessibilityElementRef extrasMenuBar_;
    std::function<void()> onPress_;
    int presses_ = 0;
};

class InMemoryAccessibilityTree final : public AccessibilityTree {
  public:
    // Runs (or replaces) the application with this identifier.
    std::shared_ptr<InMemoryElement> launch(const std::string& identifier);
    void quit(const std::string& identifier);

    AccessibilityElementRef application(std::string_view identifier) const override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<InMemoryElement>, std::less<>> applications_;
};

// An element `depth` levels below a new root: the chain of plain elements, then `leaf`.
std::shared_ptr<InMemoryElement> nested(std::shared_ptr<InMemoryElement> leaf, int depth);

}  // namespace orvane::test
