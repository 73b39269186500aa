/*
 * These tests drive the guard that undoes mirroring involving guarded displays, using an in-memory
 * display configuration and a hand-run queue. Adding a display or finishing a reconfiguration
 * queues a check, and nothing happens until the test runs the queue or calls enforce itself. A
 * check looks for forbidden mirroring, ends what it finds in one configuration and logs the
 * result. The tests read the outcome from the mirror state, the recorded configurations, the log
 * and the number of queued tasks.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"
#include "tests/support/VirtualRuntime.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// Three displays: a main one, another ordinary one and a virtual one that the tests guard.
struct Desk {
    // Adding displays here registers nothing, since the guard installs its callback only at the
    // first add.
    Desk() {
        ids[0] = config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 1, 11, "Main"));
        ids[1] = config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 2, 22, "Other"));
        ids[2] =
            config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x4B52, 0x4F56, 33, "Virtual"));
    }

    // Returns the messages about broken mirroring in log order and checks their level on the way.
    // It uses EXPECT because an ASSERT cannot return from a function that has a result.
    std::vector<std::string> brokeLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.matching("broke mirroring")) {
            EXPECT_EQ(line.level, LogLevel::defaultLevel);
            lines.push_back(line.message);
        }
        return lines;
    }

    // The order of these members matters: guard is built from config and the runtime's queue, so
    // both must be declared before it. Destruction runs in reverse, so the guard is released
    // first.
    VirtualRuntime runtime;
    CapturedLog log;
    std::shared_ptr<InMemoryDisplayConfiguration> config = InMemoryDisplayConfiguration::make();
    std::shared_ptr<ExtendedOnlyGuard> guard = ExtendedOnlyGuard::make(config, runtime.mainQueue());
    DisplayID ids[3] = {};
};

// Being exempt lets a display mirror a guarded one, but does not let a guarded display mirror
// another.
TEST(ExtendedOnlyGuardEnforceTest, BreaksForbiddenMirroringInOneConfigurationAndLogsIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> mirrors;  // indices into the desk's displays; 2 is guarded
        std::set<int> exempt;
        std::vector<int> broken;
    };
    const Case cases[] = {
        {"an ordinary display may not mirror a guarded one", {{0, 2}}, {}, {0}},
        {"a guarded display mirrors nothing", {{2, 0}}, {}, {2}},
        {"an exempt display may mirror a guarded one", {{1, 2}}, {1}, {}},
        {"a guarded display is broken even when exempt", {{2, 1}}, {2}, {2}},
        {"mirroring between unguarded displays stays", {{1, 0}}, {}, {}},
        {"several, in ascending order", {{1, 2}, {0, 2}}, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        for (auto [display, target] : c.mirrors) {
            // The mirroring is in place before the guard watches anything, so the one check queued
            // by add has to find it by itself.
            desk.config->setMirror(desk.ids[display], desk.ids[target]);
        }
        std::set<DisplayID> exempt;
        for (int i : c.exempt) {
            exempt.insert(desk.ids[i]);
        }
        desk.guard->setExempt(exempt);
        desk.guard->add(desk.ids[2]);
        desk.runtime.runUntilIdle();

        const auto done = desk.config->completedConfigurations();
        if (c.broken.empty()) {
            EXPECT_TRUE(done.empty());
            EXPECT_TRUE(desk.brokeLines().empty());
            for (auto [display, target] : c.mirrors) {
                EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[display]), desk.ids[target]);
            }
            continue;
        }
        // Two broken displays must still share one configuration. The test stops on another count
        // because done[0] is read next.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].option, ConfigureOption::permanently);
        std::vector<InMemoryConfigurationStep> expected;
        std::string listed;
        for (int i : c.broken) {
            // Mirroring ends by setting the display's mirror target to nullDisplayID. The steps
            // are compared in order, so displays 0 and 1 must come out ascending although the case
            // lists 1 first.
            expected.push_back({InMemoryConfigurationStep::Kind::mirror, desk.ids[i], nullDisplayID, 0});
            listed += (listed.empty() ? "" : ", ") + std::to_string(desk.ids[i]);
            EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[i]), nullDisplayID);
        }
        EXPECT_EQ(done[0].steps, expected);
        EXPECT_EQ(desk.brokeLines(),
                  std::vector<std::string>{"broke mirroring for displays [" + listed + "]: 0"});
    }
}

// When no configuration can be begun, nothing was attempted and nothing is logged. When completion
// fails, the line ends in the error code 1000 instead of 0. The mirroring stays in both cases.
TEST(ExtendedOnlyGuardEnforceTest, ARefusedBeginIsSilentAndAFailedCompletionIsLogged) {
    Desk desk;
    desk.config->setMirror(desk.ids[1], desk.ids[2]);
    desk.config->setBeginFails(true);
    desk.guard->add(desk.ids[2]);
    desk.runtime.runUntilIdle();
    EXPECT_TRUE(desk.brokeLines().empty());
    EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[1]), desk.ids[2]);

    desk.config->setBeginFails(false);
    desk.config->setCompleteError(ConfigurationResult::failed());
    // Called directly, enforce works at once, so the log can be read without running the queue.
    desk.guard->enforce();
    EXPECT_EQ(desk.brokeLines(), std::vector<std::string>{"broke mirroring for displays [" +
                                                          std::to_string(desk.ids[1]) + "]: 1000"});
    EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[1]), desk.ids[2]);
}

// Three adds queue three checks, even though the set became empty in between, while the two
// removes queue none. There is still one callback after the set is filled again.
TEST(ExtendedOnlyGuardEnforceTest, RegistersItsCallbackOnceAndSchedulesACheckForEveryAdd) {
    Desk desk;
    EXPECT_FALSE(desk.guard->isRegistered());
    EXPECT_EQ(desk.config->callbackCount(), 0u);

    desk.guard->add(desk.ids[2]);
    EXPECT_TRUE(desk.guard->isRegistered());
    EXPECT_EQ(desk.config->callbackCount(), 1u);
    EXPECT_EQ(desk.runtime.pendingCount(), 1u);

    desk.guard->add(desk.ids[1]);
    desk.guard->remove(desk.ids[1]);
    desk.guard->remove(desk.ids[2]);
    EXPECT_TRUE(desk.guard->guarded().empty());
    desk.guard->add(desk.ids[2]);
    EXPECT_EQ(desk.config->callbackCount(), 1u);
    EXPECT_EQ(desk.runtime.pendingCount(), 3u);
    EXPECT_EQ(desk.runtime.runUntilIdle(), 3u);
}

TEST(ExtendedOnlyGuardEnforceTest, FinishedReconfigurationsScheduleChecksAndAnnouncementsDoNot) {
    Desk desk;
    desk.guard->add(desk.ids[2]);
    desk.runtime.runUntilIdle();

    // The system mirrors the guarded display: one announcement, then a call for each of the two displays.
    desk.config->setMirror(desk.ids[1], desk.ids[2]);
    // Two tasks from three calls: the announcement queues nothing, as the change is not finished
    // at that point.
    EXPECT_EQ(desk.runtime.pendingCount(), 2u);
    desk.runtime.runUntilIdle();
    EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[1]), nullDisplayID);
    // The break reconfigures again; those checks find nothing left.
    EXPECT_EQ(desk.config->completedConfigurations().size(), 1u);
    // Two checks were queued for one change, but the first already ends the mirroring, so the
    // second must neither configure nor log again.
    EXPECT_EQ(desk.brokeLines().size(), 1u);
}

TEST(ExtendedOnlyGuardEnforceTest, ChecksNothingOnceNoDisplayIsGuarded) {
    Desk desk;
    desk.guard->add(desk.ids[2]);
    desk.guard->remove(desk.ids[2]);
    desk.config->setMirror(desk.ids[1], desk.ids[2]);
    desk.runtime.runUntilIdle();
    EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[1]), desk.ids[2]);
    // Counts configurations begun, not just completed, so even one opened and left without changes
    // would fail here.
    EXPECT_EQ(desk.config->begunConfigurations(), 0u);
}

TEST(ExtendedOnlyGuardEnforceTest, ADroppedGuardTakesItsCallbackOffAndItsChecksDoNothing) {
    Desk desk;
    desk.guard->add(desk.ids[2]);
    desk.config->setMirror(desk.ids[1], desk.ids[2]);
    // Checks from the add and from the mirroring are still queued at this point. The callback is
    // gone before they run, so they do not keep the guard alive, and they must cope with its
    // absence.
    desk.guard.reset();
    EXPECT_EQ(desk.config->callbackCount(), 0u);
    desk.runtime.runUntilIdle();
    EXPECT_EQ(desk.config->snapshot().mirrorsDisplay(desk.ids[1]), desk.ids[2]);
}

}  // namespace
