// Browse and lookup lines rendered from the platform's discovery results, read back by the receiver
// browser: names and TXT values with spaces, "=", backslashes and non-ASCII letters come through whole.
#include <gtest/gtest.h>

#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"
#include "OrvaneKit/AirPlay/ServiceDiscoveryLineSource.hpp"
#include "tests/support/FakeServiceDiscovery.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane {
namespace {

// Shared by the browser, the delivered results and the stored resolutions, which have to name the
// same service type to meet.
constexpr const char* type = "_airplay._tcp";

// The TXT record stays empty, so values that turn up in the found map can only come from the
// service set by resolvable().
BrowseResult result(const std::string& name, const std::string& interface = "orv0") {
    return BrowseResult{ServiceEndpoint{name, type, "local", interface}, TxtRecord{}};
}

class RenderedLinesTest : public ::testing::Test {
  protected:
    // The browse is started and the queue drained before the test body runs, so a delivery meets a
    // browse that is already open.
    void SetUp() override {
        source = std::make_shared<ServiceDiscoveryLineSource>(runtime, discovery);
        // Each call replaces the whole map, so found holds the latest state and not a history. The
        // 3.0 is the timeout that a test steps past with 3.1.
        browser = DNSSDBrowser::create(runtime, source, type, 3.0,
                                       [this](const std::map<std::string, TxtMap>& map) { found = map; });
        browser->start();
        runtime.runUntilIdle();
    }

    void resolvable(const std::string& name, TxtRecord txt) {
        discovery->setResolved(name, type, ResolvedService{"tv.local", {"10.89.0.2"}, 7000, std::move(txt)});
    }

    test::VirtualRuntime runtime;
    std::shared_ptr<test::FakeServiceDiscovery> discovery = test::FakeServiceDiscovery::make();
    std::shared_ptr<ServiceDiscoveryLineSource> source;
    std::shared_ptr<DNSSDBrowser> browser;
    std::map<std::string, TxtMap> found;
};

TEST_F(RenderedLinesTest, NamesAndValuesSurviveRenderingAndParsing) {
    // The two spaces in a row would shrink to one if the name were split at blanks and joined
    // again.
    resolvable("Living  Room TV",
               {{"features", "0x5A7FFFF7,0x1E"}, {"model", "AppleTV3,2"}, {"deviceid", "AA:BB"}});
    resolvable("Küche \\ Süd", {{"pw", "a b=c\\d"}, {"empty", ""}, {"features", "0x80"}});
    // The same instance seen on two interfaces is one instance.
    discovery->deliver(
        type, {result("Living  Room TV"), result("Living  Room TV", "orv1"), result("Küche \\ Süd")});
    runtime.runUntilIdle();

    const std::map<std::string, TxtMap> expected{
        {"Living  Room TV",
         {{"features", "0x5A7FFFF7,0x1E"}, {"model", "AppleTV3,2"}, {"deviceid", "AA:BB"}}},
        {"Küche \\ Süd", {{"pw", "a b=c\\d"}, {"empty", ""}, {"features", "0x80"}}},
    };
    EXPECT_EQ(found, expected);

    // A delivery stands for the full current set: the first instance is merely left out here, and
    // that removes it from the map.
    discovery->deliver(type, {result("Küche \\ Süd")});
    runtime.runUntilIdle();
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.contains("Küche \\ Süd"));
}

TEST_F(RenderedLinesTest, AnInstanceThatDoesNotResolveIsDroppedAfterTheTimeout) {
    // No resolvable() call comes first, so the lookup has no answer and the name stays pending.
    discovery->deliver(type, {result("Mute")});
    runtime.runUntilIdle();
    EXPECT_EQ(browser->pending(), std::set<std::string>{"Mute"});
    runtime.advance(3.1);
    EXPECT_TRUE(browser->pending().empty());
    EXPECT_TRUE(found.empty());
}

TEST_F(RenderedLinesTest, ATerminatedRunPrintsNothingMoreAndEndsItsBrowse) {
    std::vector<std::string> lines;
    // Uses another service type because the fixture's browser has its own browse open on the same
    // discovery.
    auto run =
        source->run({"-B", "_other._tcp", "local."}, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(lines.size(), 2u);  // the tool's two header lines
    discovery->deliver("_other._tcp",
                       {BrowseResult{ServiceEndpoint{"One", "_other._tcp", "local", ""}, TxtRecord{}}});
    runtime.runUntilIdle();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(DNSSDBrowser::parseBrowseLine(lines[2]), (DNSSDBrowser::BrowseLine{true, "One"}));

    // Compared as a difference, since the fixture's browse stays open and the count does not reach
    // zero.
    const auto browses = discovery->activeBrowses();
    run->terminate();
    EXPECT_EQ(discovery->activeBrowses(), browses - 1);
    // The empty set withdraws "One", a change that a live run would have to report.
    discovery->deliver("_other._tcp", {});
    runtime.runUntilIdle();
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(source->run({"-X"}, [](const std::string&) {}), nullptr);
}

}  // namespace
}  // namespace orvane
