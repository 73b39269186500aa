// The Screen Mirroring automation on accessibility trees built in memory: which elements it presses,
// what it answers, and how long its waits take (in virtual time), for menus that are open, open on
// demand, or never show.
#include <gtest/gtest.h>

#include "OrvaneKit/AirPlay/ScreenMirroringMenu.hpp"
#include "OrvaneKit/Platform/Linux/Accessibility/LinuxAccessibilityTree.hpp"
#include "tests/support/InMemoryAccessibilityTree.hpp"

namespace orvane {
namespace {

using ScreenMirroringMenu::Result;
using test::InMemoryElement;
using test::nested;

// Runs the menu automation against a fake menu bar and compares the answer, the presses and the
// time spent waiting. A MenuSetup says which parts of the menu exist and show, and World builds
// the element tree from it, with press handlers that open and close windows as the automation
// works. VirtualWait supplies the clock and the sleep, so a timeout costs no real time. Each table
// row gets a new World and a new VirtualWait, because windows, press counts and elapsed time carry
// over from one call to the next.
struct MenuSetup {
    bool listOpen = false;          // the device list shows already
    bool ownItem = false;           // the Screen Mirroring menu-bar item exists
    bool controlCenterItem = true;  // Control Center's menu-bar item exists
    bool moduleShows = true;        // Control Center shows its Screen Mirroring module
    bool listShows = true;          // opening the menu shows the device list
    std::string entryDescription = "Living Room";
    bool stopButton = false;
    int listDepth = 1;   // levels of the device list below its window
    int entryDepth = 1;  // levels of the entry below the device list
};

// Control Center (and, if asked, the menu-bar agent with the Screen Mirroring item) as the tree shows
// them, with menus that open and close when their items are pressed.
struct World {
    explicit World(const MenuSetup& setup) {
        // The device's check box and its stop button share this identifier, so the identifier
        // alone cannot tell them apart.
        const std::string id = "screen-mirroring-device-AirPlay:AA:BB:CC";
        entry = InMemoryElement::make("AXCheckBox", id, setup.entryDescription);
        stop = InMemoryElement::make("AXButton", id, "Stop Mirroring");
        auto list = InMemoryElement::make("AXGroup", "screen-mirroring-device-list");
        // Another device comes first, so pressing whichever entry is found first would leave the
        // wanted one at zero presses.
        list->add(InMemoryElement::make("AXCheckBox", "screen-mirroring-device-AirPlay:other", "Kitchen"));
        // A depth of 1 puts the entry directly in the list; 14 puts 13 levels between them.
        list->add(nested(entry, setup.entryDepth - 1));
        if (setup.stopButton) {
            list->add(stop);
        }
        listWindow = InMemoryElement::make("AXWindow")->add(nested(list, setup.listDepth - 1));
        module = InMemoryElement::make("AXButton", "controlcenter-screen-mirroring");
        auto moduleWindow =
            InMemoryElement::make("AXWindow")->add(InMemoryElement::make("AXGroup")->add(module));

        controlCenter = tree.launch("com.apple.controlcenter");
        if (setup.listOpen) {
            controlCenter->addWindow(listWindow);
        }
        // Each menu-bar item opens its menu, or closes the open one.
        const auto toggleWindow = [this](std::shared_ptr<InMemoryElement> window, bool shows) {
            // The handlers keep the address of this World, so it must not be copied or moved after
            // it is built.
            return [this, window, shows] {
                if (open) {
                    controlCenter->removeWindows();
                } else if (shows) {
                    controlCenter->addWindow(window);
                }
                // Flips even when no window was shown, so the next press counts as closing.
                open = !open;
            };
        };
        controlCenterItem = InMemoryElement::make("AXMenuBarItem", "com.apple.menuextra.controlcenter");
        controlCenterItem->onPress(toggleWindow(moduleWindow, setup.moduleShows));
        // Adds the list beside the module's window and leaves open alone: the list belongs to the
        // menu already open, and the next press on the menu-bar item removes both windows.
        module->onPress([this, shows = setup.listShows] {
            if (shows) {
                controlCenter->addWindow(listWindow);
            }
        });
        if (setup.controlCenterItem) {
            auto bar = InMemoryElement::make("AXMenuBar")->add(controlCenterItem);
            controlCenter->setExtrasMenuBar(bar);
        }
        // Built even when it is not put in a menu bar, so that its press count can be read as
        // zero.
        ownItem = InMemoryElement::make("AXMenuBarItem", "com.apple.menuextra.screen-mirroring");
        // The item belongs to the menu-bar agent, but the list it opens appears among Control
        // Center's windows.
        ownItem->onPress(toggleWindow(listWindow, setup.listShows));
        if (setup.ownItem) {
            tree.launch("com.apple.MenuBarAgent")
                ->setExtrasMenuBar(InMemoryElement::make("AXMenuBar")->add(ownItem));
        }
    }

    test::InMemoryAccessibilityTree tree;
    std::shared_ptr<InMemoryElement> controlCenter, controlCenterItem, ownItem, module, listWindow, entry,
        stop;
    // Tracks menus opened by an item press. It stays false for listOpen, where the list is there
    // from the start and no item is pressed.
    bool open = false;
};

// Table rows fill this by position: {2, 0, 1, 1, 0} is two presses on Control Center's item, one
// on its module and one on the device entry.
struct Presses {
    int controlCenterItem, ownItem, module, entry, stop;
    friend bool operator==(const Presses&, const Presses&) = default;
};

// Virtual time that moves only when slept on.
struct VirtualWait {
    double elapsed = 0;
    // Both functions refer to this object, so it has to outlive the waiter.
    ScreenMirroringMenu::Waiter waiter() {
        return {[this] {
                    // The cast is needed because a count of seconds in floating point does not
                    // convert to the clock's whole ticks by itself.
                    return std::chrono::steady_clock::time_point() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(elapsed));
                },
                [this](double seconds) { elapsed += seconds; }};
    }
};

// A stop prefers the stop button and falls back to the device's check box; a start presses the
// check box even if a stop button is there. The search reaches 14 levels below its starting
// element and no further. The two list-depth rows take away Control Center's item, so a list that
// is not found cannot be opened another way and the answer is menuMissing at once.
TEST(ScreenMirroringMenu, Cases) {
    struct Case {
        const char* what;
        MenuSetup setup;
        bool stop;
        Result result;
        Presses presses;
        double elapsed;
    };
    // An element that shows at once costs no time, and one that never comes costs a full timeout.
    // A missing module costs two, although the item is pressed just once.
    const double timeout = 1.0;
    // A menu the automation opened is closed with a second press on the same item after the device
    // is pressed, hence the 2 in the success rows. After a failed search there is no second press,
    // and a list that was already open is left as it is. With both items present, the Screen
    // Mirroring one is used.
    const std::vector<Case> cases = {
        {"menu already open", {.listOpen = true}, false, Result::pressed, {0, 0, 0, 1, 0}, 0},
        {"menu open without the device",
         {.listOpen = true, .entryDescription = "Den"},
         false,
         Result::deviceMissing,
         {0, 0, 0, 0, 0},
         0},
        {"only Control Center's item", {}, false, Result::pressed, {2, 0, 1, 1, 0}, 0},
        {"the Screen Mirroring item", {.ownItem = true}, false, Result::pressed, {0, 2, 0, 1, 0}, 0},
        {"no menu at all", {.controlCenterItem = false}, false, Result::menuMissing, {0, 0, 0, 0, 0}, 0},
        {"module never shows",
         {.moduleShows = false},
         false,
         Result::menuMissing,
         {1, 0, 0, 0, 0},
         2 * timeout},
        {"list never shows",
         {.ownItem = true, .listShows = false},
         false,
         Result::menuMissing,
         {0, 1, 0, 0, 0},
         timeout},
        {"device never listed",
         {.entryDescription = "Den"},
         false,
         Result::deviceMissing,
         {1, 0, 1, 0, 0},
         timeout},
        {"letter case differs",
         {.entryDescription = "living room"},
         false,
         Result::deviceMissing,
         {1, 0, 1, 0, 0},
         timeout},
        {"stop with a stop button",
         {.listOpen = true, .stopButton = true},
         true,
         Result::pressed,
         {0, 0, 0, 0, 1},
         0},
        {"stop without a stop button", {.listOpen = true}, true, Result::pressed, {0, 0, 0, 1, 0}, 0},
        {"start with a stop button",
         {.listOpen = true, .stopButton = true},
         false,
         Result::pressed,
         {0, 0, 0, 1, 0},
         0},
        {"list at the depth limit",
         {.listOpen = true, .controlCenterItem = false, .listDepth = 14},
         false,
         Result::pressed,
         {0, 0, 0, 1, 0},
         0},
        {"list one past the limit",
         {.listOpen = true, .controlCenterItem = false, .listDepth = 15},
         false,
         Result::menuMissing,
         {0, 0, 0, 0, 0},
         0},
        {"entry at the depth limit",
         {.listOpen = true, .entryDepth = 14},
         false,
         Result::pressed,
         {0, 0, 0, 1, 0},
         0},
        {"entry one past the limit",
         {.listOpen = true, .entryDepth = 15},
         false,
         Result::deviceMissing,
         {0, 0, 0, 0, 0},
         0},
    };
    for (const auto& c : cases) {
        World world(c.setup);
        VirtualWait wait;
        const auto result =
            ScreenMirroringMenu::toggle(world.tree, "Living Room", c.stop, 0.25, timeout, wait.waiter());
        EXPECT_EQ(result, c.result) << c.what << ": " << ScreenMirroringMenu::describe(result);
        const Presses presses{world.controlCenterItem->presses(), world.ownItem->presses(),
                              world.module->presses(), world.entry->presses(), world.stop->presses()};
        EXPECT_EQ(presses, c.presses) << c.what;
        EXPECT_DOUBLE_EQ(wait.elapsed, c.elapsed) << c.what;
    }
}

TEST(ScreenMirroringMenu, TheMenuIsClosedAgainOnlyIfTheListStillShows) {
    World world({});
    // Pressing the device closes Control Center by itself.
    world.entry->onPress([&] {
        world.controlCenter->removeWindows();
        // Reset together with the windows, so a further press on the item would open the menu
        // again instead of closing it.
        world.open = false;
    });
    VirtualWait wait;
    EXPECT_EQ(ScreenMirroringMenu::toggle(world.tree, "Living Room", false, 0.25, 1.0, wait.waiter()),
              Result::pressed);
    // The one press opened the menu. The table expects two for the same setup, where the list
    // stays until it is closed.
    EXPECT_EQ(world.controlCenterItem->presses(), 1);
}

TEST(ScreenMirroringMenu, OnLinuxNoApplicationOffersTheMenu) {
    LinuxAccessibilityTree tree;
    VirtualWait wait;
    EXPECT_FALSE(ScreenMirroringMenu::isAvailable(tree));
    EXPECT_EQ(ScreenMirroringMenu::toggle(tree, "Living Room", false, 0.05, 5.0, wait.waiter()),
              Result::menuMissing);
    // With no menu to open, the answer comes without any of the 5 seconds being waited.
    EXPECT_EQ(wait.elapsed, 0);
    // The default World has Control Center's item, which is enough for the menu to count as
    // available.
    EXPECT_TRUE(ScreenMirroringMenu::isAvailable(World({}).tree));
}

}  // namespace
}  // namespace orvane
