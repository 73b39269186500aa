#include "OrvaneKit/Media/DisplayCapture.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/support/FakeCaptureSource.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane {
namespace {

using test::FakeCaptureSource;
using test::VirtualRuntime;

constexpr std::uint32_t displayID = 7;
// startCapture asks for 2732 by 2048, twice the 1366 and 1024 here, so a test can tell the size
// asked for from the display's own.
const CaptureDisplay display{displayID, {{1920, 0}, {1366, 1024}}};

// Sets the two values of the wait and leaves the others at their defaults, which the test of the
// stream's configuration relies on: 60 frames per second and a queue depth of 4.
StreamSettings settingsWith(double timeout, double poll) {
    StreamSettings settings;
    settings.displayReadyTimeoutSeconds = timeout;
    settings.displayReadyPollSeconds = poll;
    return settings;
}

class DisplayCaptureTest : public ::testing::Test {
  protected:
    // The completion writes to the fixture's `started` and not to a local, because it may come
    // long after this returns. An empty result means that the capture is still polling for the
    // display.
    std::optional<Result<void, CaptureFailure>> startCapture(const StreamSettings& settings = {}) {
        capture->start(displayID, 2732, 2048, settings,
                       [this](Result<void, CaptureFailure> result) { started = std::move(result); });
        runtime.runUntilIdle();
        return started;
    }

    // Returns void because the ASSERT macros return from the function they stand in and need that
    // return type.
    void startRunning() {
        source->setDisplays({display});
        ASSERT_TRUE(startCapture().has_value());
        ASSERT_TRUE(started->ok());
    }

    // The completion writes to a local by reference, so it has to come before the runtime is idle.
    // The fallback only avoids reading an empty optional; by then the EXPECT has failed the test.
    Result<void, CaptureFailure> restartCapture() {
        std::optional<Result<void, CaptureFailure>> result;
        capture->restart([&](Result<void, CaptureFailure> r) { result = std::move(r); });
        runtime.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(Result<void, CaptureFailure>{});
    }

    // Requires the completion to be called even when there is nothing to stop, which the test
    // without a target relies on.
    void stopCapture() {
        bool stopped = false;
        capture->stop([&] { stopped = true; });
        runtime.runUntilIdle();
        EXPECT_TRUE(stopped);
    }

    VirtualRuntime runtime;
    std::shared_ptr<FakeCaptureSource> source = std::make_shared<FakeCaptureSource>();
    // Fields are initialised in the order they are declared, and this one is made from runtime and
    // source, so it has to stay below both.
    std::shared_ptr<DisplayCapture> capture = DisplayCapture::create(runtime, source);
    std::optional<Result<void, CaptureFailure>> started;
};

TEST_F(DisplayCaptureTest, CapturesADisplayThatAppearsAfterSomePolls) {
    ASSERT_FALSE(startCapture(settingsWith(5, 0.1)).has_value());
    runtime.advance(0.25);  // queries at 0, 0.1 and 0.2 found nothing
    EXPECT_EQ(source->queryCount(), 3);
    // The other display comes first in the list, so the capture has to choose by id and not by
    // position. The query at 0.3 s, the fourth, finds it.
    source->setDisplays({{1, {}}, display});
    runtime.advance(0.1);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->ok());
    EXPECT_EQ(source->queryCount(), 4);

    auto stream = source->lastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(capture->isStreaming());
    EXPECT_EQ(stream->display(), display);
    const auto& configuration = stream->configuration();
    EXPECT_EQ(configuration.width, 2732);
    EXPECT_EQ(configuration.height, 2048);
    // Integer division: 1,000,000,000 / 60 gives 16,666,666 ns.
    EXPECT_EQ(configuration.minimumFrameInterval, std::chrono::nanoseconds(1'000'000'000 / 60));
    EXPECT_EQ(configuration.pixelFormat, 875704438u);
    EXPECT_EQ(configuration.queueDepth, 4);
    EXPECT_TRUE(configuration.showsCursor);
    ASSERT_TRUE(capture->target().has_value());
    EXPECT_EQ(capture->target()->display, display);
}

TEST_F(DisplayCaptureTest, FailsWithDisplayNotFoundOncePastTheTimeLimit) {
    const auto begin = runtime.clock().monotonicNanos();
    startCapture(settingsWith(0.5, 0.2));
    ASSERT_TRUE(runtime.advanceUntil([&] { return started.has_value(); }, std::chrono::seconds(2)));
    const double waited = static_cast<double>(runtime.clock().monotonicNanos() - begin) / 1e9;
    // The limit is checked at a query, so the failure comes with the first one past 0.5 s, at 0.6
    // s. The wait can exceed the limit by up to one poll interval, which gives the upper bound of
    // 0.7.
    EXPECT_GE(waited, 0.5);
    EXPECT_LE(waited, 0.7);
    ASSERT_FALSE(started->ok());
    EXPECT_EQ(started->error(), CaptureFailure(CaptureError::displayNotFound));
    EXPECT_EQ(source->queryCount(), 4);  // at 0, 0.2, 0.4 and 0.6
    EXPECT_TRUE(source->streams().empty());
    EXPECT_FALSE(capture->target().has_value());
}

TEST_F(DisplayCaptureTest, AZeroTimeLimitMakesExactlyOneQuery) {
    ASSERT_TRUE(startCapture(settingsWith(0, 0.1)).has_value());
    EXPECT_EQ(started->error(), CaptureFailure(CaptureError::displayNotFound));
    EXPECT_EQ(source->queryCount(), 1);

    // With the display present, the single query is enough and a limit of zero succeeds. This
    // capture has its own result, as `started` already holds the failure of the first.
    auto second = DisplayCapture::create(runtime, source);
    source->setDisplays({display});
    std::optional<Result<void, CaptureFailure>> result;
    second->start(displayID, 100, 100, settingsWith(0, 0.1), [&](auto r) { result = std::move(r); });
    runtime.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok());
}

TEST_F(DisplayCaptureTest, PassesPlatformFailuresOnUnchanged) {
    const CaptureSourceError queryError{CaptureSourceError::Code::queryFailed,
                                        "no connection to the display"};
    source->failQueries(queryError);
    ASSERT_TRUE(startCapture().has_value());
    // A CaptureFailure holds either a CaptureError or the source's own CaptureSourceError, so this
    // equality shows that both the code and the text came through unchanged.
    EXPECT_EQ(started->error(), CaptureFailure(queryError));
    EXPECT_EQ(source->queryCount(), 1);  // a failed query is not retried
    EXPECT_EQ(describe(started->error()), "no connection to the display");
}

TEST_F(DisplayCaptureTest, APlatformsRefusalComesOnWithItsTextAndIsKnownAsARefusal) {
    const CaptureSourceError refused{CaptureSourceError::Code::notAllowed, "the server forbids reading it"};
    source->setDisplays({display});
    source->failNextStart(refused);
    ASSERT_TRUE(startCapture().has_value());
    EXPECT_EQ(started->error(), CaptureFailure(refused));
    EXPECT_EQ(describe(started->error()), "the server forbids reading it");

    const std::pair<CaptureFailure, bool> cases[] = {
        {refused, true},
        {CaptureError::permissionDenied, true},
        {CaptureError::displayNotFound, false},
        {CaptureSourceError{CaptureSourceError::Code::startFailed, "cannot grab"}, false},
        {CaptureSourceError{CaptureSourceError::Code::displayGone, "gone"}, false},
    };
    for (const auto& [failure, refusal] : cases) {
        EXPECT_EQ(isNotAllowed(failure), refusal) << describe(failure);
    }
}

TEST_F(DisplayCaptureTest, AStreamThatCannotBeBuiltOrStartedLeavesTheTargetForARestart) {
    source->setDisplays({display});
    const CaptureSourceError buildError{CaptureSourceError::Code::unsupportedConfiguration, "size too large"};
    // The display is found before the stream is built, so the target is already known when the
    // build fails. That is why a restart can work without another start.
    source->failNextMakeStream(buildError);
    ASSERT_TRUE(startCapture().has_value());
    EXPECT_EQ(started->error(), CaptureFailure(buildError));
    EXPECT_FALSE(capture->isStreaming());
    EXPECT_TRUE(capture->target().has_value());

    const CaptureSourceError startError{CaptureSourceError::Code::startFailed, "cannot grab"};
    source->failNextStart(startError);
    // The failure set above is used up, so this time the stream is built and fails when it starts.
    // The target stays here too, and the next restart succeeds.
    EXPECT_EQ(restartCapture().error(), CaptureFailure(startError));
    EXPECT_FALSE(capture->isStreaming());

    EXPECT_TRUE(restartCapture().ok());
    EXPECT_TRUE(capture->isStreaming());
    // The failed build left no stream; these are the one that would not start and the one now
    // running.
    EXPECT_EQ(source->streams().size(), 2u);
}

TEST_F(DisplayCaptureTest, HandsOnEachPictureByReferenceWithWhatChangedAndItsCaptureTime) {
    startRunning();
    std::vector<CapturedPicture> frames;
    capture->onFrame = [&](const CapturedPicture& captured) {
        EXPECT_TRUE(capture->queue()->isCurrent());
        frames.push_back(captured);
    };
    auto stream = source->lastStream();
    auto picture = stream->pool()->acquire();
    const std::vector<Rect> changed{{{16, 8}, {32, 4}}, {{0, 100}, {2, 2}}};

    stream->deliver({nullptr, changed, 5});  // a delivery without a picture is dropped
    runtime.runUntilIdle();
    EXPECT_EQ(capture->frameCount(), 0u);
    EXPECT_TRUE(frames.empty());

    // The stream's capture time, not the time it reached the capture.
    stream->deliver({picture, changed, 123'456'789});
    runtime.advance(0.5);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].picture.get(), picture.get());
    EXPECT_EQ(frames[0].changed, changed);
    EXPECT_EQ(frames[0].captureNanos, 123'456'789u);

    capture->onFrame = nullptr;  // still counted without a receiver
    stream->deliver({picture, changed, 123'456'790});
    runtime.runUntilIdle();
    EXPECT_EQ(capture->frameCount(), 2u);
}

TEST_F(DisplayCaptureTest, RestartReplacesTheStreamAndIgnoresTheOldStreamsStopReport) {
    startRunning();
    std::vector<CaptureSourceError> stops;
    capture->onStop = [&](const CaptureSourceError& error) { stops.push_back(error); };
    auto first = source->lastStream();

    ASSERT_TRUE(restartCapture().ok());
    auto second = source->lastStream();
    ASSERT_NE(first, second);
    EXPECT_EQ(first->stopCount(), 1);
    EXPECT_TRUE(second->isRunning());
    // A restart takes no size or display; it builds the new stream from the target kept by the
    // start.
    EXPECT_EQ(second->configuration().width, first->configuration().width);
    EXPECT_EQ(second->display(), first->display());

    // A replaced stream may still report its end. If that reached the owner, it would look as if
    // the new stream had stopped.
    first->stopByItself({CaptureSourceError::Code::displayGone, "old"});
    EXPECT_TRUE(stops.empty());
    const CaptureSourceError gone{CaptureSourceError::Code::displayGone, "the display went away"};
    second->stopByItself(gone);
    EXPECT_EQ(stops, std::vector<CaptureSourceError>{gone});
    EXPECT_TRUE(capture->isStreaming());  // the owner decides whether to restart or stop
}

TEST_F(DisplayCaptureTest, AStopReportWhileTheStreamStartsReachesTheOwnerOnceItIsCurrent) {
    source->setDisplays({display});
    std::vector<CaptureSourceError> stops;
    capture->onStop = [&](const CaptureSourceError& error) { stops.push_back(error); };
    const CaptureSourceError died{CaptureSourceError::Code::connectionLost, "the display server went away"};
    source->stopNextWhileStarting(died);
    ASSERT_TRUE(startCapture().has_value());
    // The start itself succeeds and the report follows through onStop. If the capture ignored it
    // because the stream was not yet the current one, as it does with a replaced stream, the owner
    // would believe in a stream that is dead.
    EXPECT_TRUE(started->ok());
    EXPECT_EQ(stops, std::vector<CaptureSourceError>{died});
}

TEST_F(DisplayCaptureTest, RestartAndStopWithoutATargetDoNothing) {
    // Without a target, a restart reports success without asking the source for anything, and
    // stopping twice in a row completes both times.
    EXPECT_TRUE(restartCapture().ok());
    stopCapture();
    stopCapture();
    EXPECT_EQ(source->queryCount(), 0);
    EXPECT_TRUE(source->streams().empty());

    startRunning();
    auto stream = source->lastStream();
    stopCapture();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_FALSE(capture->isStreaming());
    EXPECT_FALSE(capture->target().has_value());
    // The stop cleared the target, so this restart builds nothing and the stop after it finds no
    // stream. Hence one stream in all, stopped once.
    EXPECT_TRUE(restartCapture().ok());
    stopCapture();
    EXPECT_EQ(source->streams().size(), 1u);
    EXPECT_EQ(stream->stopCount(), 1);
}

TEST_F(DisplayCaptureTest, StopCallsOffAStartThatIsStillWaiting) {
    startCapture(settingsWith(5, 0.1));
    // Stops between the polls at 0.1 and 0.2 s. The display appears only afterwards, and the
    // second that follows would hold ten more polls to find it if the wait were still going on.
    runtime.advance(0.15);
    stopCapture();
    source->setDisplays({display});
    runtime.advance(1.0);
    ASSERT_TRUE(started.has_value());
    ASSERT_FALSE(started->ok());
    const auto* error = std::get_if<CaptureSourceError>(&started->error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, CaptureSourceError::Code::cancelled);
    EXPECT_TRUE(source->streams().empty());
}

TEST_F(DisplayCaptureTest, ACaptureDroppedWhileWaitingCompletesItsStartAsCancelled) {
    startCapture(settingsWith(5, 0.1));
    // Drops the fixture's hold on the capture while a poll is due at 0.1 s. The completion must
    // still be called, or whoever asked for the start would wait for ever.
    capture.reset();
    runtime.advance(0.1);
    ASSERT_TRUE(started.has_value());
    ASSERT_FALSE(started->ok());
    EXPECT_EQ(std::get<CaptureSourceError>(started->error()).code, CaptureSourceError::Code::cancelled);
}

TEST_F(DisplayCaptureTest, SettingsOutOfRangeAreBroughtIntoRange) {
    struct Case {
        std::int64_t framesPerSecond;
        std::int64_t queueDepth;
        std::chrono::nanoseconds interval;
        std::int64_t depth;
    };
    // Rates of 0 and -30 are raised to 1 frame per second, an interval of 1 s, and 1,000,000 is
    // lowered to 1,000, an interval of 1 ms. Depths of 0 and -4 become 1, while 64 is kept.
    for (const auto& c : {Case{0, 0, std::chrono::seconds(1), 1}, Case{-30, -4, std::chrono::seconds(1), 1},
                          Case{1'000'000, 64, std::chrono::milliseconds(1), 64}}) {
        // A new capture for each case, but on the shared source: each start adds one query to the
        // count that the end of the test checks.
        auto one = DisplayCapture::create(runtime, source);
        source->setDisplays({display});
        StreamSettings settings;
        settings.framesPerSecond = c.framesPerSecond;
        settings.captureQueueDepth = c.queueDepth;
        settings.displayReadyPollSeconds = 0;  // must not turn the wait into a busy loop
        one->start(displayID, 640, 480, settings, [](auto) {});
        runtime.runUntilIdle();
        auto stream = source->lastStream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->configuration().minimumFrameInterval, c.interval) << c.framesPerSecond;
        EXPECT_EQ(stream->configuration().queueDepth, c.depth) << c.queueDepth;
    }

    source->setDisplays({});
    StreamSettings busy = settingsWith(0.05, 0);
    startCapture(busy);
    ASSERT_TRUE(runtime.advanceUntil([&] { return started.has_value(); }, std::chrono::seconds(1)));
    // The 52 are the queries at 0, 1, 2 and so on up to 51 ms, the first past the limit of 50 ms.
    EXPECT_LE(source->queryCount(), 3 + 52);  // three earlier starts, then one query per millisecond
}

}  // namespace
}  // namespace orvane
