/*
 * Checks that an observable calls its observers before and after each assignment, and that the
 * subscription returned by observe() controls how long this goes on. It also covers the awkward
 * lifetimes: a subscription left over after its observable, and one that ends itself from within
 * its own callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneKit/Runtime/Observable.hpp"

using namespace orvane;

TEST(ObservableTest, ObserversSeeTheOldValueBeforeAndTheNewOneAfterEveryAssignment) {
    Observable<std::string> status("Starting…");
    std::vector<std::string> seen;
    auto subscription = status.observe([&](ChangePhase phase) {
        // Reading the observable inside the callback shows which value is in place during each
        // phase.
        seen.push_back((phase == ChangePhase::willChange ? "will:" : "did:") + status.get());
    });
    status = "Waiting for a computer to connect";
    status = "Waiting for a computer to connect";  // an equal value is still announced
    EXPECT_EQ(seen, (std::vector<std::string>{"will:Starting…", "did:Waiting for a computer to connect",
                                              "will:Waiting for a computer to connect",
                                              "did:Waiting for a computer to connect"}));

    subscription.reset();
    status = "Stopped";
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ObservableTest, ASubscriptionMayOutliveItsObservableAndMayEndItselfWhileNotified) {
    Subscription outliving;
    {
        Observable<int> count(0);
        outliving = count.observe([](ChangePhase) {});
    }
    outliving.reset();  // the observable is gone: nothing to do, nothing to crash

    Observable<int> value(1);
    int calls = 0;
    Subscription once;
    once = value.observe([&](ChangePhase) {
        ++calls;
        // Runs in the willChange phase of the first assignment, so even the matching didChange
        // call must not come.
        once.reset();
    });
    value = 2;
    value = 3;
    EXPECT_EQ(calls, 1);  // unsubscribed during the announcement: nothing after it
}
