// The display services on a headless X server of the test's own, killed under them: the process lives
// on, every answer is the one for no display, the event thread ends, and everything closes cleanly.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11VirtualDisplayBackend.hpp"
#include "tests/integration/Capture/HeadlessScreen.hpp"

using namespace orvane;

namespace {

bool threadNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = true;
        }
    }
    closedir(tasks);
    return found;
}

bool eventuallyGone(const std::string& threadName) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadNamed(threadName)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(DisplayServicesServerLoss, AKilledServerLeavesServicesThatAnswerNoDisplay) {
    test::PrivateXServer server;
    ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
    std::string whyNot;
    auto services = x11::X11DisplayServices::open(server.name(), whyNot);
    ASSERT_TRUE(services) << whyNot;
    x11::X11VirtualDisplayBackend virtualDisplays(services->connection());
    std::atomic<int> calls{0};
    services->addReconfigurationCallback([&](DisplayID, std::uint32_t) { ++calls; });

    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Lost Screen";
    auto virtualDisplay = virtualDisplays.createDisplay(descriptor);
    ASSERT_TRUE(virtualDisplay);
    VirtualDisplaySettings settings;
    settings.modes.push_back({1280, 720, 60});
    ASSERT_TRUE(virtualDisplay->applySettings(settings));
    const DisplayID main = services->snapshot().mainDisplay();
    ASSERT_NE(main, nullDisplayID);
    ASSERT_TRUE(threadNamed("orvane.x11evts"));
    // The display's own burst of changes is reported once it settles (150 ms at the latest): only
    // what comes after the kill counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    calls = 0;

    server.stop();

    // The event thread meets the break on its own connection and ends.
    EXPECT_TRUE(eventuallyGone("orvane.x11evts"));
    // The first call meets it on the shared one; it and every later one answer as without a display.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(services->snapshot().onlineDisplays().empty());
        EXPECT_TRUE(services->snapshot().activeDisplays().empty());
        EXPECT_EQ(services->snapshot().mainDisplay(), nullDisplayID);
        EXPECT_EQ(services->snapshot().bounds(main), Rect{});
        EXPECT_FALSE(services->snapshot().currentMode(main));
        EXPECT_TRUE(services->snapshot().allModes(main).empty());
        EXPECT_EQ(services->snapshot().displayName(main), "");
        EXPECT_EQ(services->snapshot().vendorNumber(virtualDisplay->displayID()), 0u);
        EXPECT_FALSE(services->screenCaptureAllowed());
        EXPECT_FALSE(virtualDisplay->applySettings(settings));
        EXPECT_FALSE(virtualDisplays.createDisplay(descriptor));
        EXPECT_EQ(virtualDisplays.removeLeftovers(), 0);
        auto configuration = services->beginConfiguration();
        EXPECT_EQ(configuration->configureMode(main, DisplayModeInfo{}),
                  ConfigurationResult::unknownDisplay());
    }
    EXPECT_EQ(services->backendName(), "X11 RandR on " + server.name());
    EXPECT_EQ(calls, 0) << "a lost server is no display change";

    // Closing everything on the thread that met the break neither waits nor ends the process.
    virtualDisplay.reset();
    services.reset();
}

}  // namespace
