// The reconnect policy on its own, in virtual time: which session ends count as Screen Recording
// declines (the platform's refusal or the capture framework's text), how they stretch the delay of the
// next automatic attempt, and what resets them.
#include <gtest/gtest.h>

#include "OrvaneKit/Extend/ReconnectPolicy.hpp"
#include "tests/support/DisplayServerFixture.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane::test {
namespace {

class ReconnectPolicyTest : public ::testing::Test {
  public:
    void SetUp() override {
        policy->situation = [this] { return situation; };
        policy->connect = [this](const DiscoveredViewer& viewer) { connected.push_back(viewer.id); };
    }

    std::int64_t declines(const std::string& id) const {
        const auto& all = policy->declines();
        return all.contains(id) ? all.at(id) : 0;
    }

    VirtualRuntime runtime;
    CapturedLog log;
    std::shared_ptr<ReconnectPolicy> policy = ReconnectPolicy::create(runtime);
    std::optional<ReconnectPolicy::Situation> situation =
        ReconnectPolicy::Situation{{"pad"}, {viewerFor("Studio iPad", "pad")}, {}, 1.0};
    std::vector<std::string> connected;
};

TEST_F(ReconnectPolicyTest, OnlyEndsForADeclinedCaptureCountAndEachDoublesTheDelay) {
    const SessionEnd refused{SessionEnd::Cause::startFailed, "not permitted", true};
    const struct {
        const char* name;
        SessionState state;
        std::optional<SessionEnd> cause;
        bool counts;
    } cases[] = {
        {"refused by the platform", SessionState::ended(describe(refused)), refused, true},
        {"declined in the reason", SessionState::ended("start failed: " + declinedTCCs), std::nullopt, true},
        {"other start failure", SessionState::ended("start failed: no stream"),
         SessionEnd{SessionEnd::Cause::startFailed, "no stream"}, false},
        {"viewer left", SessionState::ended("viewer left"), SessionEnd{SessionEnd::Cause::viewerLeft, {}},
         false},
        {"still connecting", SessionState::creatingDisplay(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = declines("pad");
        policy->sessionReported("pad", c.state, c.cause);
        EXPECT_EQ(declines("pad"), before + (c.counts ? 1 : 0));
    }
    ASSERT_EQ(declines("pad"), 2);

    // Tried now: with two declines the next attempt waits 1 s × 2².
    policy->setEnabled(true);
    ASSERT_EQ(connected, std::vector<std::string>{"pad"});
    const WallTime attempt = runtime.clock().wallNow();
    policy->reconcile();  // its session ended at once
    EXPECT_EQ(policy->reconcileScheduled(), attempt + seconds(4.0));
    runtime.advance(3.999);
    EXPECT_EQ(connected.size(), 1u);
    runtime.advance(0.001);
    EXPECT_EQ(connected.size(), 2u);
    EXPECT_EQ(policy->lastAttempt().at("pad"), attempt + seconds(4.0));
    EXPECT_FALSE(policy->reconcileScheduled());

    // A session that streams forgets the declines, and so does the user's connect, which is an attempt.
    policy->sessionReported("pad", SessionState::streaming(), std::nullopt);
    EXPECT_EQ(declines("pad"), 0);
    policy->sessionReported("pad", SessionState::ended(describe(refused)), refused);
    runtime.advance(2.0);
    policy->userConnected("pad");
    EXPECT_EQ(declines("pad"), 0);
    EXPECT_EQ(policy->lastAttempt().at("pad"), runtime.clock().wallNow());
}

TEST_F(ReconnectPolicyTest, TellsWhenTheNextAttemptToAViewerIsDue) {
    EXPECT_EQ(policy->nextAttempt("pad"), std::nullopt);  // switched off
    policy->setEnabled(true);
    const WallTime attempt = runtime.clock().wallNow();
    ASSERT_EQ(connected, std::vector<std::string>{"pad"});
    situation->busy = {"pad"};
    EXPECT_EQ(policy->nextAttempt("pad"), std::nullopt);  // its session runs

    // Its session ended: due one retry delay after the attempt, as the scheduled check is.
    situation->busy = {};
    runtime.advance(0.25);
    policy->reconcile();
    EXPECT_EQ(policy->nextAttempt("pad"), attempt + seconds(1.0));
    EXPECT_EQ(policy->nextAttempt("pad"), policy->reconcileScheduled());
    // A decline doubles it; the attempt falls due at the time it says.
    policy->sessionReported("pad", SessionState::ended("start failed: " + declinedTCCs), std::nullopt);
    EXPECT_EQ(policy->nextAttempt("pad"), attempt + seconds(2.0));
    runtime.advance(1.75);
    EXPECT_EQ(connected.size(), 2u);
    EXPECT_EQ(policy->nextAttempt("pad"), runtime.clock().wallNow() + seconds(2.0));

    const struct {
        const char* name;
        std::optional<ReconnectPolicy::Situation> situation;
    } never[] = {
        {"not allowed", std::nullopt},
        {"not remembered", ReconnectPolicy::Situation{{}, {viewerFor("Studio iPad", "pad")}, {}, 1.0}},
        {"not listed", ReconnectPolicy::Situation{{"pad"}, {}, {}, 1.0}},
    };
    for (const auto& c : never) {
        SCOPED_TRACE(c.name);
        situation = c.situation;
        EXPECT_EQ(policy->nextAttempt("pad"), std::nullopt);
    }
    // Never tried: due now.
    situation = ReconnectPolicy::Situation{{"tv"}, {viewerFor("Den TV", "tv")}, {}, 1.0};
    EXPECT_EQ(policy->nextAttempt("tv"), runtime.clock().wallNow());
}

}  // namespace
}  // namespace orvane::test
