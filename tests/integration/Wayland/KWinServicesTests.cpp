// The KDE Plasma display services and input on a private headless KWin (tests/integration/Wayland/
// with-kwin-grants, which installs the .desktop entry that grants this program KWin's restricted
// interfaces): KWin's virtual output in the snapshot, output management transactions, and clicks and
// scrolls posted through fake input to a small Wayland client of the tests. The suite *Ungranted* runs
// without the entry and checks what the poster says then.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/Linux/KWin/KWinDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinFakeInputPoster.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinOutputDevices.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/integration/Wayland/PatternClientChecks.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using kwin::KWinDisplayServices;
using kwin::KWinOutputDevices;

class KWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("WAYLAND_DISPLAY") ||
            std::string(std::getenv("XDG_CURRENT_DESKTOP") ?: "") != "KDE") {
            GTEST_SKIP() << "needs KWin: run it through tests/integration/Wayland/with-kwin-grants";
        }
        std::string whyNot;
        services = kwin::openDisplayServices({}, record, whyNot);
        ASSERT_TRUE(services) << whyNot;
        devices = services->devices();
        main = services->snapshot().mainDisplay();
        ASSERT_NE(main, nullDisplayID);
        home = services->snapshot().bounds(main);
    }
    void TearDown() override {
        std::filesystem::remove_all(recordFolder);
        if (!services) {
            return;
        }
        // Back to KWin's own layout for the next test.
        auto configuration = services->beginKWinConfiguration();
        configuration->configurePosition(main, home.origin);
        configuration->configureScale(main, 1);
        EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    }

    // A record of our own, empty but for what a test puts in it.
    std::string recordFolder = [] {
        char folder[] = "/tmp/orvane-kwin-record.XXXXXX";
        return std::string(mkdtemp(folder));
    }();
    wlroots::OutputRecord record{recordFolder, std::string(std::getenv("XDG_RUNTIME_DIR") ?: "") + "/" +
                                                   (std::getenv("WAYLAND_DISPLAY") ?: "")};
    std::shared_ptr<KWinOutputDevices> devices;
    std::shared_ptr<KWinDisplayServices> services;
    DisplayID main = nullDisplayID;
    Rect home;
};

TEST_F(KWinTest, TheSnapshotListsKWinsVirtualOutputWithItsSizeAndScale) {
    // What KWin 5.27 offers this program, granted by its .desktop entry.
    EXPECT_EQ(devices->versions().outputDevice, 2u);
    EXPECT_EQ(devices->versions().outputManagement, 3u);
    EXPECT_EQ(devices->versions().outputOrder, 1u);
    EXPECT_EQ(devices->versions().fakeInput, 4u);
    EXPECT_EQ(devices->versions().screencast, 3u);
    EXPECT_TRUE(services->screenCaptureAllowed());

    const auto snapshot = services->snapshot();
    ASSERT_EQ(snapshot.onlineDisplays(), std::vector<DisplayID>{main});
    EXPECT_EQ(snapshot.connectorName(main), "Virtual-0");
    EXPECT_EQ(main, wlroots::outputDisplayID("Virtual-0"));
    EXPECT_EQ(snapshot.bounds(main), (Rect{{0, 0}, {1280, 720}}));
    const auto mode = snapshot.currentMode(main);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->pixelWidth, 1280);
    EXPECT_EQ(mode->pixelHeight, 720);
    EXPECT_EQ(mode->width, 1280);  // scale 1
    EXPECT_NE(std::find(snapshot.allModes(main).begin(), snapshot.allModes(main).end(), *mode),
              snapshot.allModes(main).end());
    EXPECT_TRUE(snapshot.mirrorSets().empty());
    EXPECT_FALSE(snapshot.isInMirrorSet(main));
    EXPECT_EQ(snapshot.vendorNumber(main), 0u);  // not ours: no identity
}

TEST_F(KWinTest, AnOutputOnOurRecordHasTheIdentityRecordedForIt) {
    // As the virtual displays record the outputs they make; the key is KWin's socket path.
    ASSERT_EQ(services->record().path(), record.path());
    ASSERT_TRUE(record.update([](std::vector<wlroots::OwnedOutput>& entries) {
        entries.push_back(
            {"Virtual-0", static_cast<int>(getpid()), 0x4B52, 0x4F56, 7, "OrvaneExtender Test"});
        return true;
    }));
    const auto snapshot = services->snapshot();
    EXPECT_EQ(snapshot.vendorNumber(main), 0x4B52u);
    EXPECT_EQ(snapshot.modelNumber(main), 0x4F56u);
    EXPECT_EQ(snapshot.serialNumber(main), 7u);
    EXPECT_EQ(snapshot.displayName(main), "OrvaneExtender Test");
    // Ours or not, the only output stays the main display.
    EXPECT_EQ(snapshot.mainDisplay(), main);
}

TEST_F(KWinTest, APositionAndScaleChangeTakesEffectAsOneTransactionAndIsAnnounced) {
    std::mutex mutex;
    std::uint32_t seen = 0;
    const auto token = services->addReconfigurationCallback([&](DisplayID display, std::uint32_t flags) {
        std::lock_guard lock(mutex);
        if (display == main) {
            seen |= flags;
        }
    });
    auto configuration = services->beginKWinConfiguration();
    ASSERT_EQ(configuration->configurePosition(main, {200, 100}), ConfigurationResult::success());
    ASSERT_EQ(configuration->configureScale(main, 2), ConfigurationResult::success());
    // Nothing changes before the transaction completes.
    EXPECT_EQ(services->snapshot().bounds(main), home);
    ASSERT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());

    const auto snapshot = services->snapshot();
    EXPECT_EQ(snapshot.bounds(main), (Rect{{200, 100}, {640, 360}}));
    ASSERT_TRUE(snapshot.currentMode(main));
    EXPECT_EQ(snapshot.currentMode(main)->width, 640);
    EXPECT_EQ(snapshot.currentMode(main)->pixelWidth, 1280);
    const auto wanted = DisplayChange::beginConfiguration | DisplayChange::moved | DisplayChange::setMode;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return (seen & wanted) == wanted;
    })) << "flags seen: "
        << seen;
    services->removeReconfigurationCallback(token);
}

TEST_F(KWinTest, RefusedConfigurationsAnswerWhyAndChangeNothing) {
    const auto snapshot = services->snapshot();
    const DisplayID unknown = wlroots::outputDisplayID("Nowhere-9");
    DisplayModeInfo notOffered = *snapshot.currentMode(main);
    notOffered.modeID ^= 1;

    auto configuration = services->beginKWinConfiguration();
    EXPECT_EQ(configuration->configurePosition(unknown, {0, 0}), ConfigurationResult::unknownDisplay());
    EXPECT_EQ(configuration->configureScale(unknown, 2), ConfigurationResult::unknownDisplay());
    EXPECT_EQ(configuration->configureMode(unknown, *snapshot.currentMode(main)),
              ConfigurationResult::unknownDisplay());
    EXPECT_EQ(configuration->configureMode(main, notOffered), ConfigurationResult::unknownDisplay());
    // No mirroring on KWin 5.27: only ending one that cannot exist succeeds.
    EXPECT_EQ(configuration->configureMirror(main, unknown), ConfigurationResult::failed());
    EXPECT_EQ(configuration->configureMirror(main, nullDisplayID), ConfigurationResult::success());
    EXPECT_EQ(configuration->configureMirror(unknown, nullDisplayID), ConfigurationResult::unknownDisplay());

    // KWin ignores a scale that is not positive: it is refused at once.
    EXPECT_EQ(configuration->configureScale(main, 0), ConfigurationResult::failed());
    EXPECT_EQ(configuration->configureScale(main, -1), ConfigurationResult::failed());

    // KWin refuses to turn off its only output: the whole transaction fails, the position beside it included.
    ASSERT_EQ(configuration->configurePosition(main, {300, 0}), ConfigurationResult::success());
    ASSERT_EQ(configuration->configureEnabled(main, false), ConfigurationResult::success());
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::failed());
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::alreadyCompleted());
    EXPECT_EQ(services->snapshot().bounds(main), home);
}

TEST_F(KWinTest, AClickAtTheOutputsCentreLandsThereWithinAPixelAndScrollsArrive) {
    auto poster = kwin::makeFakeInputPoster(devices, {}, "/nonexistent/uinput");
    ASSERT_TRUE(poster->isTrusted()) << poster->refusal();
    // Fake input's positions are the layout's logical units: a moved and scaled output takes them alike.
    const struct {
        Point origin;
        double scale;
    } layouts[] = {{{0, 0}, 1}, {{200, 100}, 2}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "scale " << layout.scale << " at " << layout.origin.x);
        auto configuration = services->beginKWinConfiguration();
        configuration->configurePosition(main, layout.origin);
        configuration->configureScale(main, layout.scale);
        ASSERT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
        const Rect bounds = services->snapshot().bounds(main);
        ASSERT_EQ(bounds.origin, layout.origin);

        // The client's window opens full screen on KWin's output, the only one.
        ChildProcess client({ORVANE_PATTERN_CLIENT});
        const auto ready = clientLine(client, "ready ");
        ASSERT_TRUE(ready);
        PointerEvent press;
        press.position = {bounds.minX() + bounds.width() * 0.5, bounds.minY() + bounds.height() * 0.5};
        ASSERT_TRUE(poster->post(press));
        std::this_thread::sleep_for(200ms);  // let KWin map the new window under the pointer
        press.type = PointerEventType::leftMouseDown;
        ASSERT_TRUE(poster->post(press));
        press.type = PointerEventType::leftMouseUp;
        ASSERT_TRUE(poster->post(press));
        const auto click = clientLine(client, "click ");
        ASSERT_TRUE(click);
        std::istringstream words(*ready + " " + *click);
        double width = 0, height = 0, x = -1, y = -1;
        words >> width >> height >> x >> y;
        EXPECT_EQ(width, bounds.width());
        EXPECT_EQ(height, bounds.height());
        EXPECT_NEAR(x, width / 2, 1);
        EXPECT_NEAR(y, height / 2, 1);

        // A positive first wheel scrolls up: a negative vertical axis on Wayland.
        ScrollEvent scroll;
        scroll.position = press.position;
        scroll.wheel1 = 30;
        ASSERT_TRUE(poster->post(scroll));
        const auto vertical = clientLine(client, "vertical ");
        ASSERT_TRUE(vertical);
        EXPECT_LT(std::stod(*vertical), 0);
    }
}

TEST_F(KWinTest, UngrantedThePosterSaysWhyAndPostsNothing) {
    if (devices->versions().fakeInput != 0) {
        GTEST_SKIP() << "KWin grants this program fake input: run it without the .desktop entry";
    }
    auto poster = kwin::makeFakeInputPoster(devices, {}, "/nonexistent/uinput");
    EXPECT_FALSE(poster->isTrusted());
    EXPECT_NE(poster->refusal().find("X-KDE-Wayland-Interfaces"), std::string::npos) << poster->refusal();
    EXPECT_NE(poster->refusal().find("no remote-desktop portal"), std::string::npos) << poster->refusal();
    PointerEvent press;
    press.position = {10, 10};
    EXPECT_FALSE(poster->post(press));
    EXPECT_FALSE(poster->post(ScrollEvent{{10, 10}, 3, 0, 0}));
}

}  // namespace
}  // namespace orvane::test
