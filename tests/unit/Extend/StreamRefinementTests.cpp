// After the screen stops changing the pipeline encodes the last picture again a few times, at the
// rule's spacing, as refinements, and then nothing more; a new picture starts the count again.
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneKit/Media/RefinementRule.hpp"
#include "tests/unit/Extend/ViewerSessionFixture.hpp"

namespace orvane::test {
namespace {

class StreamRefinementTest : public ViewerSessionFixture {
  public:
    struct Seen {
        std::uint64_t at;  // virtual time of the encode, in nanoseconds after the mark
        FakeH264Compressor::Encoded encoded;
    };

    // Moves virtual time forward by `span` in steps of a millisecond, noting every picture handed to
    // the compressor and when, counted from the moment of the call; the compressor's outputs are
    // delivered at each step unless `outputs` is false.
    std::vector<Seen> watch(Duration span, bool outputs = true) {
        std::vector<Seen> seen;
        const std::uint64_t start = runtime.clock().monotonicNanos();
        std::size_t known = compressor->encoded().size();
        for (Duration passed{}; passed < span; passed += std::chrono::milliseconds(1)) {
            runtime.advance(std::chrono::milliseconds(1));
            if (outputs) {
                deliverEncoded();
            }
            const auto encoded = compressor->encoded();
            for (; known < encoded.size(); ++known) {
                seen.push_back({runtime.clock().monotonicNanos() - start, encoded[known]});
            }
        }
        return seen;
    }

    const RefinementRule rule;
    const std::uint64_t interval = static_cast<std::uint64_t>(rule.interval.count());
};

TEST_F(StreamRefinementTest, TheLastPictureIsEncodedAgainAtTheRulesSpacingThenNothing) {
    ASSERT_GT(rule.pictures, 0);
    ASSERT_LE(rule.interval * rule.pictures, std::chrono::seconds(1)) << "at most a second of them";
    startStreaming();
    capturePicture();
    const auto first = compressor->encoded().back();
    EXPECT_FALSE(first.refinement);

    const auto seen = watch(std::chrono::seconds(5));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rule.pictures));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].at, interval * (i + 1));
        EXPECT_TRUE(seen[i].encoded.refinement);
        EXPECT_FALSE(seen[i].encoded.forceKeyframe);
        EXPECT_EQ(seen[i].encoded.picture, first.picture);
        // In capture time, as far after the picture's capture as the refinement came.
        EXPECT_EQ(seen[i].encoded.pts, first.pts + static_cast<std::int64_t>(interval * (i + 1)));
    }
    EXPECT_EQ(session->stats().framesCaptured, 1);
    EXPECT_EQ(session->stats().framesRefined, rule.pictures);
}

TEST_F(StreamRefinementTest, ANewPictureCallsOffTheRefinementsOfTheOneBeforeAndStartsItsOwn) {
    startStreaming();
    capturePicture();
    const auto before = watch(rule.interval + rule.interval / 2);
    ASSERT_EQ(before.size(), 1u);

    capturePicture();
    const auto second = compressor->encoded().back();
    EXPECT_FALSE(second.refinement);
    EXPECT_NE(second.picture, before[0].encoded.picture);
    const auto seen = watch(std::chrono::seconds(5));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rule.pictures));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].at, interval * (i + 1)) << i;
        EXPECT_EQ(seen[i].encoded.picture, second.picture) << i;
    }
}

TEST_F(StreamRefinementTest, ARefinementDueWhileAPictureIsStillInTheEncoderIsSkipped) {
    ASSERT_GT(rule.pictures, 1);
    startStreaming();
    capturePicture();
    EXPECT_TRUE(watch(rule.interval + rule.interval / 2, false).empty());
    deliverEncoded();
    const auto seen = watch(std::chrono::seconds(5));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rule.pictures - 1));
    EXPECT_EQ(seen[0].at, interval / 2);  // the second, at twice the interval after the picture
    EXPECT_TRUE(seen[0].encoded.refinement);
}

TEST_F(StreamRefinementTest, APictureDroppedForBackPressureIsSentPlainlyByItsFirstRefinement) {
    settings.maxPendingFrames = 0;
    settings.captureQueueDepth = 16;  // the fake compressor keeps every picture it saw
    startStreaming();
    connection->holdSends(true);
    capturePicture();
    deliverEncoded();  // one send in flight: the next picture is dropped
    capturePicture();
    ASSERT_EQ(session->stats().framesDropped, 1);
    ASSERT_EQ(compressor->encoded().size(), 1u);
    connection->completeHeldSends();
    runtime.runUntilIdle();
    connection->holdSends(false);

    const auto seen = watch(std::chrono::seconds(5));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rule.pictures));
    EXPECT_FALSE(seen[0].encoded.refinement) << "the picture itself, never sent before";
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].encoded.refinement) << i;
    }
    EXPECT_NE(seen[0].encoded.picture, compressor->encoded().front().picture);
}

TEST_F(StreamRefinementTest, NoRefinementAfterTheSessionEnds) {
    startStreaming();
    capturePicture();
    const auto encodedBefore = compressor->encoded().size();
    session->stop();
    runtime.runUntilIdle();
    EXPECT_TRUE(watch(std::chrono::seconds(2)).empty());
    EXPECT_EQ(compressor->encoded().size(), encodedBefore);
}

}  // namespace
}  // namespace orvane::test
