// Restarting AirPlay mirroring so that a new viewer display comes first, run inside the display
// server's hold: the AirPlay display goes and comes back, and the viewer's session lives through it.
#include <gtest/gtest.h>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "tests/support/DisplayServerFixture.hpp"
#include "tests/support/FakeLineSource.hpp"

namespace orvane::test {
namespace {

// Drives an AirPlay restart from end to end against in-memory displays, capture streams and tool
// output. makeManager replaces the menu press with a lambda that takes the fake display away or
// brings it back, so the restart sees its own presses take effect. It has to run before
// connectReceiver, which prints into the browse run of the started manager. The recorded presses
// and the log then show what the restart did, and the session and its streams show what the viewer
// kept.
class AirPlayRestartTest : public DisplayServerFixture {
  protected:
    void makeManager() {
        AirPlayPlatform platform;
        platform.displays = displays;
        platform.lines = lines;
        platform.toggleMenu = [this](const std::string& name, bool stop, double, double) {
            presses.push_back((stop ? "stop " : "start ") + name);
            if (stop) {
                displays->removeDisplay(tv);
                // The reconfiguration stops the viewer's capture for a moment.
                if (auto stream = streams->lastStream()) {
                    stream->stopByItself({CaptureSourceError::Code::displayGone, "reconfigured"});
                }
            } else {
                // The new display's id is stored so that a later stop removes the display that is
                // now connected.
                tv = displays->addAirPlayDisplay(name, 1);
            }
            return ScreenMirroringMenu::Result::pressed;
        };
        airPlay = AirPlayManager::create(runtime, platform, settings);
        airPlay->start();
    }

    // The receiver is listed and its display connected.
    void connectReceiver(const std::string& name) {
        FakeLineSource::print(lines->browse(), "20:01:02.345  Add  3  4 local. _airplay._tcp. " + name);
        // The browse line starts the lookup, whose run has to exist before lookup(name) can be
        // printed into.
        runtime.runUntilIdle();
        FakeLineSource::print(lines->lookup(name), " features=0x80");
        tv = displays->addAirPlayDisplay(name, 1);
        runtime.runUntilIdle();
    }

    std::shared_ptr<FakeLineSource> lines = std::make_shared<FakeLineSource>();
    std::shared_ptr<AirPlayManager> airPlay;
    DisplayID tv = nullDisplayID;
    std::vector<std::string> presses;
};

TEST_F(AirPlayRestartTest, TheSessionLivesThroughTheRestartAndItsCaptureIsRestarted) {
    makeServer();
    makeManager();
    connectReceiver("Den TV");
    server->connect(viewerFor("Studio iPad", "pad"));
    const auto session = onlySession();
    bringUp(session);
    ASSERT_EQ(session->state(), SessionState::streaming());
    ASSERT_EQ(streams->streams().size(), 1u);

    bool completed = false;
    server->keepingSessionsThroughAirPlayRestart(airPlay->restartBody(), [&] { completed = true; });
    runtime.runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(presses, (std::vector<std::string>{"stop Den TV", "start Den TV"}));
    EXPECT_EQ(log.matching("restarting AirPlay to Den TV so viewer displays come first").size(), 1u);
    EXPECT_EQ(log.matching("capture stopped during AirPlay restart; restarting it afterward").size(), 1u);
    EXPECT_EQ(session->state(), SessionState::streaming());
    EXPECT_FALSE(session->isCaptureHeld());
    // One stream from before the restart and one started after it: the stopped stream is replaced,
    // not revived.
    EXPECT_EQ(streams->streams().size(), 2u);
    EXPECT_TRUE(streams->lastStream()->isRunning());
    EXPECT_TRUE(airPlay->display("Den TV"));
}

TEST_F(AirPlayRestartTest, NothingToRestartWithoutAConnectedListedReceiver) {
    makeManager();
    const auto restart = [&] {
        // Stays empty if the callback is not called, so comparing it with false also proves that
        // an answer came.
        std::optional<bool> restarted;
        airPlay->restartConnected([&](bool value) { restarted = value; });
        runtime.runUntilIdle();
        return restarted;
    };
    EXPECT_EQ(restart(), false);  // no AirPlay display
    tv = displays->addAirPlayDisplay("Unlisted TV", 1);
    runtime.runUntilIdle();
    EXPECT_EQ(restart(), false);  // its receiver is not listed
    EXPECT_TRUE(presses.empty());
    EXPECT_TRUE(log.matching("restarting AirPlay").empty());

    // A manager that is gone restarts nothing.
    auto body = airPlay->restartBody();
    airPlay.reset();
    std::optional<bool> restarted;
    // The runtime is not run after this call, so the answer has to come before body returns.
    body([&](bool value) { restarted = value; });
    EXPECT_EQ(restarted, false);
}

}  // namespace
}  // namespace orvane::test
