// The session's streaming pipeline on in-memory services: the display it makes or mirrors, the frames
// the encoder's output becomes, back-pressure, viewer input, capture stops and restarts, and a
// tear-down that finishes before `ended` shows, also when the pipeline was still being built.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "tests/unit/Extend/ViewerSessionFixture.hpp"

namespace orvane::test {
namespace {

using ViewerSessionPipelineTest = ViewerSessionFixture;

// Shared by the tests where a running capture stops by itself. Its message reappears word for word
// in the session's end reason, after "capture stopped: ".
const CaptureSourceError displayGone{CaptureSourceError::Code::displayGone, "The display went away."};

// The requested mode never becomes current: the session waits for it until the deadline.
void keepModeFromBecomingCurrent(InMemoryDisplayConfiguration& displays) {
    // The display comes up at 1280x800 instead of the mode that was asked for, so a session that
    // waits for its mode keeps waiting.
    InMemoryVirtualBehaviour behaviour;
    behaviour.requestedModeStartsCurrent = false;
    behaviour.startMode = DisplayModeInfo{0, 1280, 800, 1280, 800, 60};
    displays.setVirtualBehaviour(behaviour);
    // Completing a configuration fails too, so the session cannot get out of the wait by switching
    // the mode itself.
    displays.setCompleteError(ConfigurationResult::failed());
}

// The plain path from hello to streaming. The viewer has 2732x2048 pixels at scale 2, so the
// display gets 1366x1024 points with HiDPI and the stream is 2732x2048 again.
TEST_F(ViewerSessionPipelineTest, ExtendStreamsANewVirtualDisplayMadeForTheViewer) {
    startStreaming();

    const auto descriptor = displays->lastDescriptor();
    ASSERT_TRUE(descriptor.has_value());
    // The three escaped bytes are the UTF-8 form of an en dash. The space after them matters: a
    // hex escape runs on for as long as hex digits follow it.
    EXPECT_EQ(descriptor->name, "OrvaneExtender \xE2\x80\x93 iPad");
    // The expected serial comes from the same function and the hello's device ID, so this checks
    // that the viewer's ID is what gets passed on, not what the number is.
    EXPECT_EQ(descriptor->serialNum, VirtualDisplay::serial(ipadHello().deviceID));
    const auto applied = displays->lastSettings();
    ASSERT_TRUE(applied.has_value());
    EXPECT_TRUE(applied->hiDPI);
    ASSERT_EQ(applied->modes.size(), 1u);
    EXPECT_EQ(applied->modes[0].width, 1366u);  // the default resolution for a scale of 2
    EXPECT_EQ(applied->modes[0].height, 1024u);
    EXPECT_EQ(applied->modes[0].refreshRate, 60.0);
    EXPECT_EQ(applied->placement, DisplayPlacement::right);  // no placement stored

    const auto display = session->display();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(stream()->display().displayID, display->displayID);
    EXPECT_EQ(stream()->configuration().width, 2732);
    EXPECT_EQ(stream()->configuration().height, 2048);
    // Viewer input is placed on these bounds, so they must be those of the display being streamed.
    EXPECT_EQ(session->inputBounds(), displays->snapshot().bounds(display->displayID));
    // This counts later than the display's first appearance: a session ended during the mode wait
    // leaves it at 0 although its display was already active.
    EXPECT_EQ(displaysCreated, 1);
    EXPECT_EQ(states,
              (std::vector<SessionState>{SessionState::creatingDisplay(), SessionState::streaming()}));
    // One log line for each state change, so two here.
    EXPECT_EQ(log.matching("session state: ").size(), 2u);
    EXPECT_EQ(log.matching("session state: creatingDisplay").at(0).level, LogLevel::info);
}

TEST_F(ViewerSessionPipelineTest, ChoosesTheStoredResolutionElseTheDefaultElseTheHellosPointSize) {
    struct Case {
        std::optional<double> divisor;
        std::int64_t pixelWidth, pixelHeight;
        double scale;
        std::uint32_t pointWidth, pointHeight;
        bool hiDPI;
    };
    // Row by row: divisor 1.0 keeps 2732x2048 points without HiDPI. 1.1 matches no choice, so the
    // default 2732 / 2 = 1366 is used. With a height of 0 nothing is offered and the hello's own
    // size counts, 1200 / 3 = 400. The last row gives 900 / 1 = 900, and scale 1 means no HiDPI.
    const std::vector<Case> cases{
        {1.0, 2732, 2048, 2, 2732, 2048, false},   // the stored choice, too large for HiDPI
        {1.1, 2732, 2048, 2, 1366, 1024, true},    // no such choice: the default
        {std::nullopt, 1200, 0, 3, 400, 0, true},  // nothing offered: the hello's points
        {std::nullopt, 0, 900, 1, 0, 900, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelWidth);
        auto hello = ipadHello();
        hello.pixelWidth = c.pixelWidth;
        hello.pixelHeight = c.pixelHeight;
        hello.scale = c.scale;
        makeSession();
        // The options have to be in place before the hello arrives, because the display is made
        // while the hello is handled.
        session->displayOptions.divisor = c.divisor;
        session->displayOptions.placement = DisplayPlacement::below;
        session->start();
        connection->becomeReady();
        deliver(helloFrame(hello));
        const auto applied = displays->lastSettings();
        ASSERT_TRUE(applied.has_value());
        EXPECT_EQ(applied->hiDPI, c.hiDPI);
        EXPECT_EQ(applied->modes.at(0).width, c.pointWidth);
        EXPECT_EQ(applied->modes.at(0).height, c.pointHeight);
        EXPECT_EQ(applied->placement, DisplayPlacement::below);
        // Each round makes a new session on the same in-memory displays, so the old one is stopped
        // and given time to finish its tear-down first.
        session->stop();
        runtime.advance(2.0);
    }
}

TEST_F(ViewerSessionPipelineTest, OnAPlatformWithAScalePerDisplayTheDefaultIsTheViewersOwnPixels) {
    InMemoryVirtualBehaviour behaviour;
    behaviour.scalesEachDisplay = true;  // the viewer's scale
    // Points are the pixels divided by the scale: 1920 / 1 = 1920 at scale 1, and 2732 / 2 = 1366
    // at scale 2. HiDPI is expected only where the applied scale is above 1.
    const struct {
        std::int64_t pixelWidth, pixelHeight;
        double scale;
        std::uint32_t pointWidth, scaleApplied;
    } cases[] = {{1920, 1080, 1, 1920, 1}, {2732, 2048, 2, 1366, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelWidth);
        displays->setVirtualBehaviour(behaviour);
        auto hello = ipadHello();
        hello.pixelWidth = c.pixelWidth;
        hello.pixelHeight = c.pixelHeight;
        hello.scale = c.scale;
        startStreaming(hello);
        const auto applied = displays->lastSettings();
        ASSERT_TRUE(applied.has_value());
        EXPECT_EQ(applied->modes.at(0).width, c.pointWidth);
        EXPECT_EQ(applied->scale, c.scaleApplied);
        EXPECT_EQ(applied->hiDPI, c.scaleApplied > 1);
        // Points times scale lead back to the viewer's own pixels, so the picture needs no
        // resizing in either case.
        EXPECT_EQ(stream()->configuration().width, c.pixelWidth);
        EXPECT_EQ(stream()->configuration().height, c.pixelHeight);
        session->stop();
        runtime.advance(2.0);
    }
}

TEST_F(ViewerSessionPipelineTest, MirrorStreamsTheMainDisplayWithoutMakingOne) {
    makeSession();
    session->displayOptions.mode = DisplayMode::mirror;
    session->start();
    connection->becomeReady();
    deliver(helloFrame());

    EXPECT_EQ(session->state(), SessionState::streaming());
    // display() stands for a display the session made itself, so it stays null while mirroring,
    // although the main display is being streamed.
    EXPECT_EQ(session->display(), nullptr);
    EXPECT_FALSE(displays->lastDescriptor().has_value());
    EXPECT_EQ(displaysCreated, 0);
    EXPECT_EQ(stream()->display().displayID, mainDisplay);
    // The viewer has 2732x2048 pixels, but the main display has 1920x1080, and the stream keeps
    // the smaller size.
    EXPECT_EQ(stream()->configuration().width, 1920);  // never enlarged
    EXPECT_EQ(stream()->configuration().height, 1080);
    EXPECT_EQ(session->inputBounds(), displays->snapshot().bounds(mainDisplay));
}

TEST_F(ViewerSessionPipelineTest, SendsTheConfigBeforeTheFirstVideoFrameAndCountsOnlyVideoSends) {
    startStreaming();
    // Held sends stay unfinished, which keeps pendingSends() above zero long enough to be checked.
    connection->holdSends(true);
    capturePicture();
    deliverEncoded();

    const auto frames = connection->sentFrames();
    std::vector<MessageType> types;
    // Other message types may be among the sent frames, so only the two whose order matters are
    // kept.
    for (const auto& frame : frames) {
        if (frame.type == MessageType::config || frame.type == MessageType::video) {
            types.push_back(frame.type);
        }
    }
    EXPECT_EQ(types, (std::vector<MessageType>{MessageType::config, MessageType::video}));
    const auto config = StreamConfig::decode(connection->sentFrames(MessageType::config).at(0).payload);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->width, 2732);
    EXPECT_EQ(config->height, 2048);

    const auto video = connection->sentFrames(MessageType::video).at(0);
    const auto stats = session->stats();
    EXPECT_EQ(stats.framesCaptured, 1);
    EXPECT_EQ(stats.framesSent, 1);
    // The count is five more than the video payload. The config frame adds nothing to it, just as
    // it adds nothing to framesSent.
    EXPECT_EQ(stats.bytesSent, static_cast<std::int64_t>(video.payload.size()) + 5);
    EXPECT_EQ(session->pendingSends(), 1);  // the video frame; the config is not counted

    connection->completeHeldSends();
    runtime.runUntilIdle();
    EXPECT_EQ(session->pendingSends(), 0);
}

TEST_F(ViewerSessionPipelineTest, DropsPicturesBeforeEncodingWhileMoreThanTheLimitOfVideoSendsWait) {
    // The test is "more than", not "at least": with a limit of 3, a picture that finds 3 sends
    // waiting is still encoded, and one that finds 4 is dropped. Up to 4 sends can therefore wait
    // at once.
    settings.maxPendingFrames = 3;
    settings.captureQueueDepth = 16;  // the fake compressor keeps every picture it saw
    startStreaming();
    connection->holdSends(true);
    for (int i = 0; i < 3; ++i) {
        capturePicture();
        deliverEncoded();
    }
    ASSERT_EQ(session->pendingSends(), 3);

    capturePicture();  // three in flight: still encoded
    deliverEncoded();
    EXPECT_EQ(compressor->encoded().size(), 4u);
    EXPECT_EQ(session->pendingSends(), 4);

    capturePicture();  // four in flight: dropped
    EXPECT_EQ(compressor->encoded().size(), 4u);
    auto stats = session->stats();
    // Dropped pictures count as captured too: 5 captured are 4 sent and 1 dropped.
    EXPECT_EQ(stats.framesCaptured, 5);
    EXPECT_EQ(stats.framesDropped, 1);
    EXPECT_EQ(stats.framesSent, 4);

    // Two of the four sends complete, which leaves 2 waiting. That is within the limit, so the
    // next picture is encoded again.
    connection->completeHeldSends(2);
    runtime.runUntilIdle();
    capturePicture();
    // The encoder has the picture as soon as it is captured. deliverEncoded() is needed only for
    // its output to become a send.
    EXPECT_EQ(compressor->encoded().size(), 5u);
    EXPECT_EQ(session->stats().framesDropped, 1);
}

// The encoder is told what changed since the last picture it was given: a dropped picture's change
// comes with the next one, and too many of them make that one whole.
TEST_F(ViewerSessionPipelineTest, WhatChangedInDroppedPicturesGoesWithTheNextOneEncoded) {
    // With a limit of 0 a single waiting send is enough to drop the next picture, so each
    // deliverEncoded() below starts a phase of drops and completeHeldSends() ends it.
    settings.maxPendingFrames = 0;
    settings.captureQueueDepth = 16;
    startStreaming();
    connection->holdSends(true);
    auto box = [](double x) { return Rect{{x, 10}, {8, 8}}; };
    // Reads the last picture the compressor was given, so at least one must have been encoded
    // before this is called.
    auto lastChanged = [&] { return compressor->encoded().back().changed; };

    capturePicture({box(0)});
    deliverEncoded();  // one send waits: the next pictures are dropped
    EXPECT_EQ(lastChanged(), (std::vector<Rect>{box(0)}));
    // Neither of these two pictures reaches the encoder. Their three rectangles have to be
    // remembered, or the viewer would keep stale areas on its screen.
    capturePicture({box(1), box(2)});
    capturePicture({box(3)});
    connection->completeHeldSends();
    runtime.runUntilIdle();
    capturePicture({box(4)});
    deliverEncoded();
    EXPECT_EQ(compressor->encoded().size(), 2u);
    // Rectangles from the dropped pictures come first, in capture order, followed by the picture's
    // own.
    EXPECT_EQ(lastChanged(), (std::vector<Rect>{box(1), box(2), box(3), box(4)}));

    std::vector<Rect> many;
    // Boxes 0 to 64 make 65 rectangles in one picture, enough to go over what the session
    // remembers.
    for (int i = 0; i < 65; ++i) {
        many.push_back(box(i));
    }
    capturePicture(many);  // dropped, with more rectangles than are kept
    connection->completeHeldSends();
    runtime.runUntilIdle();
    capturePicture({box(5)});
    deliverEncoded();
    // An empty list means that everything may have changed. Passing just box(5) would hide the 65
    // lost changes from the encoder.
    EXPECT_TRUE(lastChanged().empty());  // the whole picture
    connection->completeHeldSends();
    runtime.runUntilIdle();
    capturePicture({box(6)});
    // Once the whole picture has been encoded nothing is left over, so the next one carries its
    // own change alone.
    EXPECT_EQ(lastChanged(), (std::vector<Rect>{box(6)}));
    // The drops are the two pictures before box(4) and the one with 65 rectangles.
    EXPECT_EQ(session->stats().framesDropped, 3);
}

TEST_F(ViewerSessionPipelineTest, InputIsPlannedOnceTheInjectorExistsAndPostedOnlyWhenAsked) {
    std::vector<std::vector<PlannedEvent>> planned;
    // Holds the session in creatingDisplay, the state in which input can arrive before there is an
    // injector to plan it.
    keepModeFromBecomingCurrent(*displays);
    makeSession();
    session->onInputPlanned = [&](const std::vector<PlannedEvent>& events) { planned.push_back(events); };
    // Turns off posting but not planning: onInputPlanned still gets the events while the poster
    // stays empty.
    session->postsInput = false;
    session->start();
    connection->becomeReady();
    deliver(helloFrame());

    // Still waiting for the display's mode: no injector yet.
    ASSERT_EQ(session->state(), SessionState::creatingDisplay());
    deliver(inputFrame(InputKind::pointerDown, 0.5f, 0.5f));
    EXPECT_TRUE(planned.empty());

    // Going past the deadline makes the session take the display as it is and start streaming, and
    // from then on input is planned.
    runtime.advance(settings.displayReadyTimeoutSeconds + 0.2);
    ASSERT_EQ(session->state(), SessionState::streaming());
    deliver(inputFrame(InputKind::pointerDown, 0.5f, 0.5f));
    // One entry, not two: the event that came during the wait was discarded and is not replayed
    // later.
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_FALSE(planned[0].empty());
    EXPECT_TRUE(poster->posted().empty());
}

TEST_F(ViewerSessionPipelineTest, PostsViewerInputOnTheStreamedDisplay) {
    startStreaming();
    // Positions are fractions of the streamed display, so 0.5 and 0.5 land in the middle of its
    // bounds, offset by the display's origin.
    deliver(inputFrame(InputKind::pointerDown, 0.5f, 0.5f));
    deliver(inputFrame(InputKind::pointerUp, 0.5f, 0.5f));

    const Rect bounds = session->inputBounds();
    const auto posted = poster->posted();
    ASSERT_EQ(posted.size(), 2u);
    const auto& down = std::get<PointerEvent>(posted[0]);
    EXPECT_EQ(down.type, PointerEventType::leftMouseDown);
    EXPECT_DOUBLE_EQ(down.position.x, bounds.minX() + bounds.width() / 2);
    EXPECT_DOUBLE_EQ(down.position.y, bounds.minY() + bounds.height() / 2);
    EXPECT_EQ(std::get<PointerEvent>(posted[1]).type, PointerEventType::leftMouseUp);
}

// The in-memory configuration, counting how often its displays are read.
class SnapshotCountingServices final : public DisplayServices {
  public:
    // Shares the fixture's own configuration, so changes the test makes directly on that object
    // are seen through this wrapper as well.
    explicit SnapshotCountingServices(std::shared_ptr<InMemoryDisplayConfiguration> inner)
        : inner_(std::move(inner)) {}

    // Counts reads made through this wrapper. Reads the test makes on the inner object are left
    // out, so its own checks don't disturb the count.
    std::atomic<int> snapshots{0};

    std::string backendName() const override { return inner_->backendName(); }
    DisplaySnapshot snapshot() const override {
        // snapshot() is const in the interface, so the cast is needed to count. It is valid
        // because the object itself is created non-const; a const instance must not be used here.
        ++const_cast<SnapshotCountingServices*>(this)->snapshots;
        return inner_->snapshot();
    }
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override {
        return inner_->beginConfiguration();
    }
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override {
        // The callback is registered with the inner configuration. Changes made there reach the
        // session, and callbackCount() on the inner object shows whether it was removed again.
        return inner_->addReconfigurationCallback(std::move(callback));
    }
    void removeReconfigurationCallback(std::uint64_t token) override {
        inner_->removeReconfigurationCallback(token);
    }
    bool screenCaptureAllowed() const override { return inner_->screenCaptureAllowed(); }
    bool requestScreenCaptureAccess() override { return inner_->requestScreenCaptureAccess(); }

  private:
    std::shared_ptr<InMemoryDisplayConfiguration> inner_;
};

TEST_F(ViewerSessionPipelineTest, ReadsTheDisplayBoundsOnceAndAgainOnlyAfterADisplayChange) {
    auto counting = std::make_shared<SnapshotCountingServices>(displays);
    SessionPlatform withCounting = platform();
    withCounting.displays.services = counting;
    // Taken before the session exists, so the comparison at the end shows whether its callback is
    // gone, whatever else was registered earlier.
    const std::size_t callbacksBefore = displays->callbackCount();
    // Built by hand instead of with makeSession(), because the session has to get the platform
    // that holds the counting services.
    session = ViewerSession::create(runtime, withCounting, HostEndpoint{"127.0.0.1", 7000}, settings);
    connection = transport->last();
    // Mirroring puts the input on the main display, whose mode the test can change further down.
    session->displayOptions.mode = DisplayMode::mirror;
    session->start();
    connection->becomeReady();
    deliver(helloFrame());
    ASSERT_EQ(session->state(), SessionState::streaming());

    // Taken once streaming has begun, so reads made while the pipeline was being built don't
    // count.
    const int before = counting->snapshots.load();
    std::vector<std::uint8_t> moves;
    for (int i = 0; i < 50; ++i) {
        const auto move = FrameCodec::encode(inputFrame(InputKind::pointerMove, 0.5f, 0.5f));
        moves.insert(moves.end(), move.begin(), move.end());
    }
    // All fifty frames arrive as one block of bytes, so the session also has to split them before
    // it handles each move.
    connection->deliver(moves);
    runtime.runUntilIdle();
    EXPECT_EQ(poster->posted().size(), 50u);
    // Fifty moves cost one read: the first fetches the bounds and the rest reuse them.
    EXPECT_EQ(counting->snapshots.load() - before, 1);

    // The main display takes its smaller mode: the next event is placed on the new bounds.
    auto configuration = displays->beginConfiguration();
    // The second mode in the list is the 1280-wide one, as the width check below confirms.
    ASSERT_EQ(configuration->configureMode(mainDisplay, displays->snapshot().allModes(mainDisplay)[1]),
              ConfigurationResult::success());
    ASSERT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    deliver(inputFrame(InputKind::pointerMove, 0.5f, 0.5f));
    const Rect bounds = displays->snapshot().bounds(mainDisplay);
    ASSERT_EQ(bounds.width(), 1280);
    const auto last = std::get<PointerEvent>(poster->posted().back());
    EXPECT_DOUBLE_EQ(last.position.x, bounds.minX() + bounds.width() / 2);
    // One more read than before the change. Stale bounds would have put the pointer at the middle
    // of a 1920-wide display instead of a 1280-wide one.
    EXPECT_EQ(counting->snapshots.load() - before, 2);

    session->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(displays->callbackCount(), callbacksBefore);  // the watch goes with the pipeline
    // With the pipeline gone there is no display to place input on, so the bounds are empty.
    EXPECT_EQ(session->inputBounds(), Rect{});
}

TEST_F(ViewerSessionPipelineTest, ACaptureThatStopsByItselfEndsTheSessionUnlessHeld) {
    startStreaming();
    // While stops are held, a capture that ends by itself is logged and the session lives on. It
    // does not restart the capture by itself; restartCapture() has to be called.
    session->holdCaptureStops(true);
    stream()->stopByItself(displayGone);
    runtime.runUntilIdle();
    EXPECT_FALSE(session->isFinished());
    EXPECT_EQ(log.matching("capture stopped during AirPlay restart; restarting it afterward"),
              (std::vector<LogLine>{{LogLevel::defaultLevel,
                                     "capture stopped during AirPlay restart; restarting it afterward"}}));

    session->holdCaptureStops(false);
    session->restartCapture();
    runtime.runUntilIdle();
    // A restart makes a second stream instead of starting the stopped one again.
    EXPECT_EQ(streams->streams().size(), 2u);
    EXPECT_TRUE(stream()->isRunning());

    // The same error as before, but now without the hold, so it ends the session.
    stream()->stopByItself(displayGone);
    runtime.runUntilIdle();
    EXPECT_EQ(session->endReason(), "capture stopped: The display went away.");
}

TEST_F(ViewerSessionPipelineTest, AFailedCaptureRestartEndsTheSession) {
    makeSession();
    session->restartCapture();  // no capture yet: nothing happens
    runtime.runUntilIdle();
    // A restart without a capture must not leave work queued that could run once the session has
    // started.
    EXPECT_EQ(runtime.pendingCount(), 0u);

    session->start();
    connection->becomeReady();
    deliver(helloFrame());
    // Set after the first capture has started, so that it is the restart that fails.
    streams->failNextStart({CaptureSourceError::Code::startFailed, "no stream"});
    session->restartCapture();
    runtime.runUntilIdle();
    const auto reason = session->endReason();
    ASSERT_TRUE(reason.has_value());
    // rfind with position 0 tests whether the text starts with the prefix. The wording after it is
    // left open.
    EXPECT_EQ(reason->rfind("capture restart failed: ", 0), 0u) << *reason;
}

struct StartFailure {
    // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
    // allows there and must be unique in the list.
    const char* name;
    // Runs before the session starts and sets up the one service that is going to fail.
    std::function<void(ViewerSessionFixture&)> arrange;
    // Compared as a prefix, so a case can leave out the details that follow.
    std::string reason;
};

// The fixture is already a GoogleTest test class, so only the parameter interface is added.
// TestWithParam would bring in the Test base a second time.
class StartFailureTest : public ViewerSessionFixture, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, EndsWithStartFailedAndLeavesNoDisplayBehind) {
    GetParam().arrange(*this);
    startReady();
    deliver(helloFrame());
    // Goes a second past the display deadline, because a capture that can't find its display fails
    // only after waiting, not at once.
    runtime.advance(settings.displayReadyTimeoutSeconds + 1);

    const auto reason = session->endReason();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->substr(0, GetParam().reason.size()), GetParam().reason) << *reason;
    // The viewer is told exactly once, with the same text that the session keeps as its end
    // reason.
    EXPECT_EQ(byes(), std::vector<std::string>{*reason});
    // Matters most for the cases that fail after the display was made, such as the encoder or the
    // capture: the display has to be taken down again.
    EXPECT_EQ(displays->snapshot().activeDisplays(), std::vector<DisplayID>{mainDisplay});
    EXPECT_EQ(displaysCreated, 0);
    EXPECT_EQ(compressor->alive(), 0u);
    EXPECT_EQ(std::count(states.begin(), states.end(), SessionState::streaming()), 0);
}

// The cases follow the pipeline from the display and its mode to the encoder and the capture. A
// refused display and a refused encoder give the same reason text, so the case name is what tells
// them apart.
INSTANTIATE_TEST_SUITE_P(
    Pieces, StartFailureTest,
    ::testing::Values(StartFailure{"displayRefused",
                                   [](auto& f) {
                                       InMemoryVirtualBehaviour behaviour;
                                       behaviour.creationFails = true;
                                       f.displays->setVirtualBehaviour(behaviour);
                                   },
                                   "start failed: creationFailed"},
                      StartFailure{"modeRefused",
                                   [](auto& f) {
                                       InMemoryVirtualBehaviour behaviour;
                                       behaviour.settingsRejected = true;
                                       f.displays->setVirtualBehaviour(behaviour);
                                   },
                                   "start failed: settingsRejected"},
                      StartFailure{"encoderRefused", [](auto& f) { f.compressor->refuseCreation = true; },
                                   "start failed: creationFailed"},
                      StartFailure{"captureNeverFindsTheDisplay",
                                   [](auto& f) { f.captureSource->hidden = true; }, "start failed: "},
                      StartFailure{
                          "captureDoesNotStart",
                          [](auto& f) {
                              f.streams->failNextStart({CaptureSourceError::Code::startFailed, "no stream"});
                          },
                          "start failed: "}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

TEST_F(ViewerSessionPipelineTest, EndedShowsOnlyOnceTheCaptureStoppedAndTheDisplayIsGone) {
    startStreaming();
    capturePicture();
    // Kept now because display() is null once the session has ended.
    const DisplayID virtualID = session->display()->displayID;
    bool cleanAtEnd = false;
    // The check runs inside the change callback, at the moment `ended` first shows. Looking after
    // runUntilIdle() would miss a tear-down that finished too late.
    session->onChange = [&] {
        if (session->state().isEnded()) {
            const auto active = displays->snapshot().activeDisplays();
            cleanAtEnd = !stream()->isRunning() && compressor->finishCount() == 1 &&
                         std::find(active.begin(), active.end(), virtualID) == active.end();
        }
    };

    session->stop();
    // Stops between the two steps of an end: the session is finished first and shows `ended` only
    // when the tear-down is complete.
    ASSERT_TRUE(runtime.advanceUntil([&] { return session->isFinished(); }, Duration::zero()));
    EXPECT_EQ(session->state(), SessionState::streaming());  // finished, not yet ended
    // The session has already let go of its capture, encoder and injector here, although its state
    // still reads streaming.
    EXPECT_EQ(session->capture(), nullptr);
    EXPECT_EQ(session->encoder(), nullptr);
    EXPECT_FALSE(session->hasInjector());

    runtime.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_TRUE(cleanAtEnd);
    EXPECT_EQ(session->display(), nullptr);
    EXPECT_EQ(compressor->alive(), 0u);

    // Pictures still in the capture's queue count for nothing after the end.
    const auto stats = session->stats();
    // The test still holds the old stream and pushes one more picture through it. Equal stats show
    // that it is neither captured nor dropped as far as the session counts.
    stream()->deliverPicture();
    runtime.runUntilIdle();
    EXPECT_EQ(session->stats(), stats);
}

TEST_F(ViewerSessionPipelineTest, AnEndDuringTheModeWaitReleasesTheDisplayBeforeEndedShows) {
    keepModeFromBecomingCurrent(*displays);
    startReady();
    deliver(helloFrame());
    // The main display and the new virtual one: it is already active although its mode is not
    // current yet.
    ASSERT_EQ(displays->snapshot().activeDisplays().size(), 2u);

    session->stop();
    runtime.runUntilIdle();
    EXPECT_TRUE(session->isFinished());
    EXPECT_EQ(session->state(), SessionState::creatingDisplay());  // the display still exists

    // The wait checks the display at intervals, so the end takes effect at the next poll, which
    // releases the display and then shows `ended`.
    runtime.advance(settings.displayReadyPollSeconds);
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_EQ(displays->snapshot().activeDisplays(), std::vector<DisplayID>{mainDisplay});
    // The encoder is made only after the mode wait, so here none was ever created.
    EXPECT_TRUE(compressor->created().empty());

    // Runs well on to show that no timer left from the wait brings the session back or changes its
    // state.
    runtime.advance(10.0);
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_EQ(displaysCreated, 0);
}

TEST_F(ViewerSessionPipelineTest, AnEndWhileTheCaptureWaitsForItsDisplayReleasesEveryPiece) {
    // The display exists, but the capture source does not list it, so the session gets past the
    // mode and then waits here.
    captureSource->hidden = true;
    startReady();
    deliver(helloFrame());
    runtime.advance(1.0);
    ASSERT_EQ(session->state(), SessionState::creatingDisplay());

    session->stop();
    runtime.advance(0.5);
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_EQ(displays->snapshot().activeDisplays(), std::vector<DisplayID>{mainDisplay});
    // Checks for living encoders, not created ones: one may have been made before the wait as long
    // as it has been released.
    EXPECT_EQ(compressor->alive(), 0u);
    EXPECT_TRUE(streams->streams().empty());
    EXPECT_EQ(displaysCreated, 0);
    EXPECT_EQ(std::count(states.begin(), states.end(), SessionState::streaming()), 0);
}

TEST_F(ViewerSessionPipelineTest, AModeThatNeverBecomesCurrentIsUsedAfterTheDeadline) {
    keepModeFromBecomingCurrent(*displays);
    startReady();
    deliver(helloFrame());
    // Just short of the deadline the session still waits. The next step of 0.2 seconds ends 0.1
    // past it, and streaming starts with the mode at hand.
    runtime.advance(settings.displayReadyTimeoutSeconds - 0.1);
    EXPECT_EQ(session->state(), SessionState::creatingDisplay());
    runtime.advance(0.2);
    EXPECT_EQ(session->state(), SessionState::streaming());
    // The stream follows the mode that is really running, 1280x800, not the 2732x2048 that the
    // viewer's hello would have given.
    EXPECT_EQ(stream()->configuration().width, 1280);  // the mode the display runs
    EXPECT_EQ(stream()->configuration().height, 800);
}

TEST_F(ViewerSessionPipelineTest, AHelloWithSizesNoDisplayCanTakeEndsTheSessionQuietly) {
    auto hello = ipadHello();
    // Extremes on purpose: dividing the largest 64-bit value by a scale of 0.25 makes it four
    // times larger, beyond any integer size, and the height is negative. The session must end with
    // a reason instead of failing on the conversion.
    hello.pixelWidth = std::numeric_limits<std::int64_t>::max();
    hello.pixelHeight = -4;
    hello.scale = 0.25;
    startReady();
    deliver(helloFrame(hello));
    EXPECT_EQ(session->state(), SessionState::ended("start failed: creationFailed"));
    EXPECT_EQ(displays->snapshot().activeDisplays(), std::vector<DisplayID>{mainDisplay});
}

TEST_F(ViewerSessionPipelineTest, AKeptExtendedDisplayIsGuardedWhileItExists) {
    // Works on the same displays and main queue as the session, so it sees the virtual display
    // that the session makes.
    auto guard = ExtendedOnlyGuard::make(displays, runtime.mainQueue());
    // The guard reaches the session through its platform, so the session is created here with a
    // changed copy instead of by makeSession().
    session = ViewerSession::create(
        runtime,
        [&] {
            auto withGuard = platform();
            withGuard.guard = guard;
            return withGuard;
        }(),
        HostEndpoint{"127.0.0.1", 7000}, settings);
    connection = transport->last();
    // Set before the start, so it already holds when the display is made.
    session->keepsDisplayExtended = true;
    session->start();
    connection->becomeReady();
    deliver(helloFrame());
    ASSERT_NE(session->display(), nullptr);
    // Exactly the session's own display is guarded; the main display is not in the set.
    EXPECT_EQ(guard->guarded(), std::set<DisplayID>{session->display()->displayID});

    session->stop();
    runtime.runUntilIdle();
    // The guard has to be lifted along with the display, or it would go on watching an ID that no
    // longer exists.
    EXPECT_TRUE(guard->guarded().empty());
}

}  // namespace
}  // namespace orvane::test
