// The AirPlay manager on an in-memory display configuration in virtual time: receivers from browse
// lines, tracked AirPlay displays and their names, stored extend or mirror choices applied in one
// configuration, saved modes restored after mirroring, and presses of the Screen Mirroring menu with
// their retry, busy set and messages.
#include <gtest/gtest.h>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FakeLineSource.hpp"
#include "tests/support/FakeSystem.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane {
namespace {

using ScreenMirroringMenu::Result;
using test::FakeLineSource;
using test::InMemoryDisplayConfiguration;

// The last field is the mirror source; without one the manager mirrors the main display.
const ViewerDisplayOptions mirrorMain{DisplayMode::mirror, std::nullopt, std::nullopt};
const ViewerDisplayOptions extend{DisplayMode::extend, std::nullopt, std::nullopt};

// Sets up one ordinary display, fake platform pieces and a scripted menu. The manager is not made
// in SetUp, so a test can first arrange displays, trust or stored settings, and can call
// makeManager again to see what a new manager loads from the same defaults.
class AirPlayManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        main = displays->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 0x4096, 7, "Desk"));
        // The two timeouts differ so that the tests can tell them apart: a press hands 2.0 to the
        // menu, while lookups and waits for a display take the larger, 3.0.
        settings.displayReadyTimeoutSeconds = 2.0;
        settings.displayReadyPollSeconds = 0.1;
        settings.airPlayTimeoutSeconds = 3.0;
    }

    void makeManager() {
        AirPlayPlatform platform;
        platform.displays = displays;
        platform.guard = guard;
        platform.defaults = defaults;
        platform.lines = lines;
        platform.system = system;
        // Reads the member at each call, so a test can change the answer after the manager is
        // made.
        platform.accessibilityTrusted = [this] { return trusted; };
        // Stands in for the press of the menu: it notes the call, takes the next scripted result,
        // or `pressed` when none is left, and then lets onMenu change the displays as the system
        // would. The result is taken before onMenu runs, so results that onMenu queues count from
        // the next press on.
        platform.toggleMenu = [this](const std::string& name, bool stop, double poll, double timeout) {
            menuCalls.push_back({name, stop, poll, timeout});
            const auto result = menuResults.empty() ? Result::pressed : menuResults.front();
            if (!menuResults.empty()) {
                menuResults.erase(menuResults.begin());
            }
            if (onMenu) {
                onMenu(name, stop);
            }
            return result;
        };
        // A second call replaces the manager but keeps the displays, guard, defaults and recorded
        // menu calls, so a test that counts calls per manager has to clear them itself.
        manager = AirPlayManager::create(runtime, platform, settings);
    }

    // Gives one string per completed configuration with its steps in order, such as "3->0 2->0"
    // for one that ends two mirrorings. The kind of a step is not shown, so it suits
    // configurations that only change mirroring.
    std::vector<std::string> configuredMirrors() const {
        std::vector<std::string> steps;
        for (const auto& done : displays->completedConfigurations()) {
            std::string text;
            for (const auto& step : done.steps) {
                text += (text.empty() ? "" : " ") + std::to_string(step.display) + "->" +
                        std::to_string(step.mirrorOf);
            }
            steps.push_back(text);
        }
        return steps;
    }

    struct MenuCall {
        std::string name;
        bool stop;
        double poll, timeout;
        friend bool operator==(const MenuCall&, const MenuCall&) = default;
    };

    // The order of these members matters: the guard is built from displays and runtime, and the
    // manager comes last so that the fixture lets go of it before the things it was made from.
    test::VirtualRuntime runtime;
    test::CapturedLog log;
    std::shared_ptr<InMemoryDisplayConfiguration> displays = InMemoryDisplayConfiguration::make();
    std::shared_ptr<ExtendedOnlyGuard> guard = ExtendedOnlyGuard::make(displays, runtime.mainQueue());
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<FakeLineSource> lines = std::make_shared<FakeLineSource>();
    std::shared_ptr<test::FakeSystem> system =
        std::make_shared<test::FakeSystem>("Studio", "PC", std::nullopt);
    StreamSettings settings;
    bool trusted = true;
    std::vector<Result> menuResults;
    // Tests put lambdas here that capture their own locals by reference, so no press may run after
    // the test body has ended.
    std::function<void(const std::string&, bool)> onMenu;
    std::vector<MenuCall> menuCalls;
    DisplayID main = 0;
    std::shared_ptr<AirPlayManager> manager;
};

TEST_F(AirPlayManagerTest, ListsMirroringReceiversSortedByNameButNotThisComputer) {
    makeManager();
    manager->start();
    // A second start must not open a second browse, which the count of runs below shows.
    manager->start();
    EXPECT_EQ(lines->runs().size(), 1u);
    const auto browse = lines->browse();
    ASSERT_NE(browse, nullptr);
    // The names come out of order to show the sorting. "Studio" is the name the fake system gives
    // this computer, and "Old TV" answers with 0x7, which lacks the bit 0x80 that the others have;
    // both must be left out.
    for (const std::string name : {"Zed TV", "Studio", "Attic", "Old TV"}) {
        FakeLineSource::print(browse, "20:01:02.345  Add  3  4 local. _airplay._tcp. " + name);
        // The manager has to read the browse line first, since that is what opens the lookup that
        // the next line prints to.
        runtime.runUntilIdle();
        FakeLineSource::print(lines->lookup(name),
                              name == "Old TV" ? " features=0x7" : " features=0x80 model=M");
        runtime.runUntilIdle();
    }
    EXPECT_EQ(manager->receivers.get(),
              (std::vector<AirPlayReceiver>{{"Attic", "M", ""}, {"Zed TV", "M", ""}}));

    // The lookup timeout is the larger of the two timeouts; a lookup still pending after 2.9 s runs on.
    FakeLineSource::print(browse, "20:01:02.345  Add  3  4 local. _airplay._tcp. Slow");
    // 2.9 s is past the 2.0 s timeout but short of the 3.0 s one; the 0.2 s that follow make 3.1 s
    // and end the lookup.
    runtime.advance(2.9);
    EXPECT_FALSE(lines->lookup("Slow")->terminated);
    runtime.advance(0.2);
    EXPECT_TRUE(lines->lookup("Slow")->terminated);

    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_TRUE(browse->terminated);
    EXPECT_EQ(manager->receivers.get().size(), 2u);  // kept after a stop
}

TEST_F(AirPlayManagerTest, TracksAirPlayDisplaysAndTheNamesLastSeenForThem) {
    makeManager();
    manager->start();
    // The suffix " (AirPlay)" is taken off the name, so the display matches the receiver "Den TV".
    const DisplayID tv = displays->addAirPlayDisplay("Den TV (AirPlay)", 1);
    // Without a name the display is shown as "AirPlay", but this fallback is not remembered:
    // lastName holds only the other display.
    const DisplayID other = displays->addAirPlayDisplay("", 2);
    runtime.runUntilIdle();
    EXPECT_EQ(manager->displays.get(),
              (std::vector<AirPlayDisplay>{{tv, "Den TV", 0}, {other, "AirPlay", 0}}));
    EXPECT_EQ(manager->lastName(), (std::map<DisplayID, std::string>{{tv, "Den TV"}}));

    // Mirroring, it shows no screen of its own, so it keeps the name last seen; the pair is known both ways.
    displays->setMirror(tv, main);
    displays->setMirror(other, main);
    runtime.runUntilIdle();
    EXPECT_EQ(manager->displays.get(),
              (std::vector<AirPlayDisplay>{{tv, "Den TV", main}, {other, "AirPlay", main}}));
    EXPECT_EQ(manager->lastName().size(), 1u);
    EXPECT_EQ(manager->options("Den TV"), mirrorMain);  // implied by the live arrangement
    // A name with neither a stored choice nor a display gets extend.
    EXPECT_EQ(manager->options("Nobody"), extend);
    // Both displays are mirroring now, so the manager exempts both from the guard, although no
    // choice was stored for either.
    EXPECT_EQ(guard->exempt(), (std::set<DisplayID>{tv, other}));

    displays->removeDisplay(tv);
    runtime.runUntilIdle();
    EXPECT_EQ(manager->displays.get().size(), 1u);
    EXPECT_FALSE(manager->display("Den TV"));
}

TEST_F(AirPlayManagerTest, ANewDisplayTakesItsStoredArrangementAtTheFirstRefresh) {
    defaults->setString("unrelated", "x");
    makeManager();
    // No such display is connected and this manager was never started, so the choice is only
    // stored, for the next manager to load.
    manager->setOptions(mirrorMain, "Den TV");
    EXPECT_TRUE(defaults->data(AirPlayManager::displayOptionsKey));
    makeManager();  // loads what was stored
    EXPECT_EQ(manager->displayOptions.get(),
              (std::map<std::string, ViewerDisplayOptions>{{"Den TV", mirrorMain}}));
    manager->start();

    const DisplayID tv = displays->addAirPlayDisplay("Den TV", 1);
    displays->addAirPlayDisplay("Kitchen", 2);  // no stored options: left alone
    runtime.runUntilIdle();
    EXPECT_EQ(displays->snapshot().mirrorsDisplay(tv), main);
    EXPECT_EQ(configuredMirrors(),
              std::vector<std::string>{std::to_string(tv) + "->" + std::to_string(main)});
    EXPECT_EQ(log.matching("AirPlay Den TV \u2192 mirror of " + std::to_string(main) + ": 0").size(), 1u);
    // Only the mirroring display is exempt; Kitchen is an AirPlay display too, but it extends the
    // desktop.
    EXPECT_EQ(guard->exempt(), std::set<DisplayID>{tv});
    runtime.runUntilIdle();
    EXPECT_EQ(displays->completedConfigurations().size(), 1u);  // already arranged: nothing more

    // Stored data that cannot be parsed must leave the options empty and not keep the manager from
    // being made.
    defaults->setData(AirPlayManager::displayOptionsKey, std::vector<std::uint8_t>{'{', 'x'});
    makeManager();
    EXPECT_TRUE(manager->displayOptions.get().empty());
}

TEST_F(AirPlayManagerTest, ExtendUnmirrorsTheDisplayAndItsFollowersInOneConfiguration) {
    const DisplayID tv = displays->addAirPlayDisplay("Den TV", 1);
    const DisplayID follower =
        displays->addDisplay(InMemoryDisplayConfiguration::plainDisplay(1, 2, 3, "Side"));
    makeManager();
    manager->start();
    displays->setMirror(tv, main);
    runtime.runUntilIdle();
    // Builds a chain: the follower shows the AirPlay display, which shows the main one. Nothing is
    // stored for Den TV, so the manager leaves the chain alone until options are set.
    displays->setMirror(follower, tv);
    runtime.runUntilIdle();

    manager->setOptions(extend, "Den TV");
    // A single string with two steps means one transaction. The follower is released before the
    // display it mirrors; with ids 3 and 2 it reads "3->0 2->0".
    EXPECT_EQ(configuredMirrors(),
              std::vector<std::string>{std::to_string(follower) + "->0 " + std::to_string(tv) + "->0"});
    // The first 0 stands where the mirror source would be, as extending has none.
    EXPECT_EQ(log.matching("AirPlay Den TV \u2192 extend of 0: 0").size(), 1u);
    EXPECT_EQ(displays->snapshot().mirrorsDisplay(tv), nullDisplayID);
    EXPECT_EQ(displays->snapshot().mirrorsDisplay(follower), nullDisplayID);
    EXPECT_TRUE(guard->exempt().empty());

    displays->setBeginFails(true);  // a transaction that cannot begin changes nothing, silently
    manager->setOptions(mirrorMain, "Den TV");
    // Both counts are still those of the extend above.
    EXPECT_EQ(displays->completedConfigurations().size(), 1u);
    EXPECT_EQ(log.matching("AirPlay Den TV").size(), 1u);
}

TEST_F(AirPlayManagerTest, MirrorTargets) {
    const DisplayID side = displays->addDisplay(InMemoryDisplayConfiguration::plainDisplay(1, 2, 3, "Side"));
    const DisplayID tv = displays->addAirPlayDisplay("Den TV", 1);
    // With an AirPlay display as the main display, mirroring shows the built-in display, else the main one.
    auto builtin = InMemoryDisplayConfiguration::plainDisplay(5, 6, 7, "Built-in");
    builtin.builtin = true;
    const DisplayID laptop = displays->addDisplay(builtin);
    displays->setMain(tv);
    EXPECT_EQ(AirPlayDisplay::mainSource(displays->snapshot()), laptop);
    displays->setMain(main);
    // An ordinary main display is the source even while a built-in display is connected; the
    // built-in one is preferred only when the main display is an AirPlay display.
    EXPECT_EQ(AirPlayDisplay::mainSource(displays->snapshot()), main);

    makeManager();
    manager->start();
    // The key is the vendor, model and serial that "Side" was made with.
    manager->setOptions({DisplayMode::mirror, std::nullopt, DisplayKey{1, 2, 3}}, "Den TV");
    EXPECT_EQ(displays->snapshot().mirrorsDisplay(tv), side);
    manager->setOptions({DisplayMode::mirror, std::nullopt, DisplayKey{9, 9, 9}}, "Den TV");  // not connected
    EXPECT_EQ(displays->snapshot().mirrorsDisplay(tv), main);
    runtime.runUntilIdle();
    // Falling back to the main display changes only the arrangement; the stored choice keeps the
    // key of the absent display, also after the refresh.
    EXPECT_EQ(manager->options("Den TV").mirrorSource, std::optional<DisplayKey>(DisplayKey{9, 9, 9}));
}

TEST_F(AirPlayManagerTest, ModesAreRestoredOnlyAfterTheDisplayWasSeenMirrored) {
    makeManager();
    manager->start();
    const auto original = displays->snapshot().currentMode(main).value();
    const auto small = displays->snapshot().allModes(main).at(1);
    // AirPlay mirroring as the system does it: a display comes and then mirrors the main one, and goes.
    DisplayID kitchen = nullDisplayID;
    // The start must set `kitchen` before `toggle` below uses it, and the stop removes that same
    // display.
    onMenu = [&](const std::string& name, bool stop) {
        if (stop) {
            displays->removeDisplay(kitchen);
        } else {
            kitchen = displays->addAirPlayDisplay(name, 1);
        }
    };
    // Plays one press and what the system does after it. The run between the arrival and the
    // mirroring lets the manager refresh while the display is there but not mirroring yet, and the
    // saved modes must survive that refresh. After a stop the display is gone, so the mirroring
    // part is skipped.
    const auto toggle = [&] {
        manager->toggle({"Kitchen", "", ""});
        runtime.runUntilIdle();
        if (manager->display("Kitchen")) {
            displays->setMirror(kitchen, main);
            runtime.runUntilIdle();
        }
    };

    toggle();  // a start saves the modes of this computer's displays first
    EXPECT_EQ(manager->savedModes(), (std::map<DisplayID, DisplayModeInfo>{{main, original}}));
    // The set names this computer's display that was mirrored, not the AirPlay display, because it
    // is the one whose mode is to be restored.
    EXPECT_EQ(manager->mirroredSinceSaved(), std::set<DisplayID>{main});
    EXPECT_EQ(manager->display("Kitchen"), (AirPlayDisplay{kitchen, "Kitchen", main}));
    auto change = displays->beginConfiguration();  // mirroring changed the mode
    // The fake does not change modes when mirroring starts, so the test makes the change itself.
    change->configureMode(main, small);
    ASSERT_EQ(change->complete(ConfigureOption::forSession), ConfigurationResult::success());
    runtime.runUntilIdle();
    EXPECT_EQ(displays->snapshot().currentMode(main), small);  // still mirrored: not restored yet

    toggle();  // the stop ends mirroring: the saved mode comes back, once
    EXPECT_EQ(displays->snapshot().currentMode(main), original);
    EXPECT_EQ(
        log.matching("restored display " + std::to_string(main) + " to 1920x1080 after AirPlay mirror: 0")
            .size(),
        1u);
    // Both records are emptied once used, so the next start saves the modes afresh.
    EXPECT_TRUE(manager->savedModes().empty());
    EXPECT_TRUE(manager->mirroredSinceSaved().empty());

    // A mode that mirroring left as it was is not configured again.
    toggle();
    // Counted after the start, so that only the stop is measured. The main display still has its
    // saved mode, so nothing is configured and nothing logged, yet the saved mode is dropped.
    const auto configurations = displays->completedConfigurations().size();
    toggle();
    EXPECT_EQ(displays->completedConfigurations().size(), configurations);
    EXPECT_EQ(log.matching("restored display").size(), 1u);
    EXPECT_TRUE(manager->savedModes().empty());
}

TEST_F(AirPlayManagerTest, APressThatBringsTheDisplaySucceedsAndBusyTogglesAreIgnored) {
    makeManager();
    manager->start();
    // A message left from an earlier try, which the new press must clear at once, before its
    // outcome is known.
    manager->lastError = std::map<std::string, std::string>{{"Den TV", "old"}};
    manager->toggle({"Den TV", "", ""});
    runtime.runUntilIdle();
    // No onMenu is set, so the press is answered but no display comes, and the receiver stays busy
    // while the manager waits.
    EXPECT_EQ(manager->busy.get(), std::set<std::string>{"Den TV"});
    EXPECT_TRUE(manager->lastError.get().empty());
    ASSERT_EQ(menuCalls.size(), 1u);
    // The menu gets the poll interval and timeout of the display-ready settings, not the longer
    // 3.0 s of AirPlay.
    EXPECT_EQ(menuCalls[0], (MenuCall{"Den TV", false, 0.1, 2.0}));

    manager->toggle({"Den TV", "", ""});  // busy: ignored
    runtime.runUntilIdle();
    EXPECT_EQ(menuCalls.size(), 1u);

    displays->addAirPlayDisplay("Den TV", 1);
    // One poll interval is enough for the waiting press to find the display and end without a
    // message.
    runtime.advance(0.1);
    EXPECT_TRUE(manager->busy.get().empty());
    EXPECT_TRUE(manager->lastError.get().empty());
    EXPECT_TRUE(manager->display("Den TV"));

    // Toggling a connected receiver stops it.
    onMenu = [&](const std::string&, bool) {
        // The id is looked up during the press, while the manager still tracks the display.
        displays->removeDisplay(manager->display("Den TV")->displayID);
    };
    manager->toggle({"Den TV", "", ""});
    runtime.runUntilIdle();
    ASSERT_EQ(menuCalls.size(), 2u);
    EXPECT_TRUE(menuCalls[1].stop);
    EXPECT_FALSE(manager->display("Den TV"));
    EXPECT_TRUE(manager->busy.get().empty());
}

TEST_F(AirPlayManagerTest, PressOutcomesAndTheirMessages) {
    // The scripted results in order of presses, the number of presses expected, and the message
    // left at the end.
    struct Case {
        std::vector<Result> menu;
        std::size_t menuCalls;
        std::optional<std::string> message;
    };
    // Only a press that was answered but brought no display is tried again, and only once; a
    // missing menu or device ends the attempt at the first press. When the second press fails in
    // another way, as in the last case, the message is that of the second.
    const std::vector<Case> cases = {
        {{Result::menuMissing},
         1,
         "Couldn't open Screen Mirroring. Open Control Center \u2192 Screen Mirroring and pick Den TV."},
        {{Result::deviceMissing},
         1,
         "Den TV isn't in Screen Mirroring yet. The menu is open: pick it there, or try again in a moment."},
        {{Result::pressed, Result::pressed},
         2,
         "Den TV didn't respond. Make sure it's awake, then try again."},
        {{Result::pressed, Result::menuMissing},
         2,
         "Couldn't open Screen Mirroring. Open Control Center \u2192 Screen Mirroring and pick Den TV."},
    };
    for (const auto& c : cases) {
        // A new manager for each case starts with no message and nothing busy, while the recorded
        // calls belong to the fixture and are cleared by hand.
        makeManager();
        menuCalls.clear();
        menuResults = c.menu;
        manager->toggle({"Den TV", "", ""});
        runtime.runUntilIdle();
        // Each press waits for the display as long as the longer timeout, 3 s, polling.
        runtime.advance(2.95);
        const bool stillBusy = manager->busy.get().contains("Den TV");
        // The first 2.95 s lie within the first wait of 3 s. Another 3.2 s make 6.15 s, past two
        // waits of 3 s each, so a second press has run out as well.
        runtime.advance(3.2);
        EXPECT_EQ(menuCalls.size(), c.menuCalls);
        EXPECT_EQ(stillBusy, c.menu.front() == Result::pressed);
        EXPECT_TRUE(manager->busy.get().empty());
        const auto& errors = manager->lastError.get();
        EXPECT_EQ(errors.contains("Den TV") ? std::optional(errors.at("Den TV")) : std::nullopt, c.message);
    }

    // The second press brings the display: no message.
    makeManager();
    // The cases used up their scripted results, so both presses are answered `pressed`. The first
    // brings nothing and its wait ends at 3 s; the second then adds the display, within the 3.5 s
    // allowed.
    int presses = 0;
    onMenu = [&](const std::string& name, bool) {
        if (++presses == 2) {
            displays->addAirPlayDisplay(name, 1);
        }
    };
    manager->toggle({"Den TV", "", ""});
    runtime.advance(3.5);
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(manager->lastError.get().empty());
    EXPECT_TRUE(manager->display("Den TV"));
}

TEST_F(AirPlayManagerTest, WithoutAccessibilityNothingIsPressed) {
    trusted = false;
    makeManager();
    manager->toggle({"Den TV", "", ""});
    runtime.runUntilIdle();
    EXPECT_TRUE(menuCalls.empty());
    EXPECT_EQ(manager->lastError.get().at("Den TV"), AirPlayManager::accessibilityMessage);
    // Starts as true so that the check fails if the callback is not run. The queue is not run in
    // between, so the answer must come during the call itself.
    bool restarted = true;
    manager->restartConnected([&](bool value) { restarted = value; });
    EXPECT_FALSE(restarted);
}

TEST(AirPlayManagerLinux, TheMenuIsMissingWithoutAnAccessibilityTreeThatOffersIt) {
    test::VirtualRuntime runtime;
    auto manager = AirPlayManager::create(runtime, AirPlayPlatform{}, StreamSettings{});
    EXPECT_FALSE(manager->mirroringAvailable());
    manager->start();  // without lines or displays: nothing found, nothing tracked
    manager->toggle({"Den TV", "", ""});
    runtime.runUntilIdle();
    // The same message as for Result::menuMissing in the cases above.
    EXPECT_EQ(manager->lastError.get().at("Den TV"),
              "Couldn't open Screen Mirroring. Open Control Center \u2192 Screen Mirroring and pick Den TV.");
    EXPECT_TRUE(manager->receivers.get().empty());
}

}  // namespace
}  // namespace orvane
