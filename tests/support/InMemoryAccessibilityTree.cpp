/*
 * Models applications as trees of elements that answer attributes by name, with text attributes in
 * a map and the structural ones in fields of their own. Lookups start at the application for an
 * identifier and go on through the attributes of each element. Each element has its own mutex, and
 * pressing one runs the test's action with that mutex free, so the action may rebuild the tree
 * around it.
 */
#include "tests/support/InMemoryAccessibilityTree.hpp"

namespace orvane::test {

std::shared_ptr<InMemoryElement> InMemoryElement::make(std::string role, std::string identifier,
                                                       std::string description) {
    auto element = std::make_shared<InMemoryElement>();
    // An empty argument leaves the attribute unset, so asking for it answers nothing rather than
    // an empty text.
    if (!role.empty()) {
        element->setText("AXRole", std::move(role));
    }
    if (!identifier.empty()) {
        element->setText("AXIdentifier", std::move(identifier));
    }
    if (!description.empty()) {
        element->setText("AXDescription", std::move(description));
    }
    return element;
}

std::shared_ptr<InMemoryElement> InMemoryElement::add(std::shared_ptr<InMemoryElement> child) {
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(child));
    // Answers the parent, not the child, so calls can be chained. The element must be owned by a
    // shared_ptr, as make() ensures.
    return shared_from_this();
}

std::shared_ptr<InMemoryElement> InMemoryElement::addWindow(std::shared_ptr<InMemoryElement> window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
    return shared_from_this();
}

void InMemoryElement::removeWindows() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

void InMemoryElement::setExtrasMenuBar(std::shared_ptr<InMemoryElement> bar) {
    std::lock_guard lock(mutex_);
    extrasMenuBar_ = std::move(bar);
}

void InMemoryElement::setText(const std::string& attribute, std::string value) {
    std::lock_guard lock(mutex_);
    texts_[attribute] = std::move(value);
}

void InMemoryElement::onPress(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onPress_ = std::move(action);
}

int InMemoryElement::presses() const {
    std::lock_guard lock(mutex_);
    return presses_;
}

std::optional<AccessibilityValue> InMemoryElement::attribute(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // The structural names are tested before the texts, so a text set under one of them is never
    // answered. Without children or windows the answer is an empty list, whereas a bar that is not
    // set answers nothing.
    if (name == "AXChildren") {
        return AccessibilityValue(children_);
    }
    if (name == "AXWindows") {
        return AccessibilityValue(windows_);
    }
    if (name == "AXExtrasMenuBar") {
        return extrasMenuBar_ ? std::optional<AccessibilityValue>(extrasMenuBar_) : std::nullopt;
    }
    if (const auto found = texts_.find(name); found != texts_.end()) {
        return AccessibilityValue(found->second);
    }
    return std::nullopt;
}

int InMemoryElement::perform(std::string_view action) {
    // Copied under the lock and called after it: the action may change this very element, and the
    // mutex is not recursive.
    std::function<void()> onPress;
    {
        std::lock_guard lock(mutex_);
        if (action != "AXPress") {
            return -25206;  // the action is not supported
        }
        ++presses_;
        onPress = onPress_;
    }
    if (onPress) {
        onPress();
    }
    return 0;
}

std::shared_ptr<InMemoryElement> InMemoryAccessibilityTree::launch(const std::string& identifier) {
    auto app = InMemoryElement::make("AXApplication");
    std::lock_guard lock(mutex_);
    // Launching an identifier again puts a new, empty application in place of the old one;
    // elements a caller still holds live on outside the tree.
    applications_[identifier] = app;
    return app;
}

void InMemoryAccessibilityTree::quit(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    applications_.erase(identifier);
}

AccessibilityElementRef InMemoryAccessibilityTree::application(std::string_view identifier) const {
    std::lock_guard lock(mutex_);
    const auto found = applications_.find(identifier);
    return found == applications_.end() ? nullptr : found->second;
}

std::shared_ptr<InMemoryElement> nested(std::shared_ptr<InMemoryElement> leaf, int depth) {
    auto node = std::move(leaf);
    for (int level = 0; level < depth; ++level) {
        // Wraps from the leaf upwards: a depth of 2 gives group, group, leaf and answers the outer
        // group; a depth of 0 answers the leaf itself.
        node = InMemoryElement::make("AXGroup")->add(node);
    }
    return node;
}

}  // namespace orvane::test
