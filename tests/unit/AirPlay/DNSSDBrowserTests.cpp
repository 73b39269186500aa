// The receiver browser: its two line parsers, the receiver parser, and the lookup rules (one lookup
// per new instance, ended by its first TXT line or its timeout), on lines fed in memory.
#include <gtest/gtest.h>

#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"
#include "tests/support/FakeLineSource.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane {
namespace {

using test::FakeLineSource;

// Checks how lines of tool output become a map of receivers. The parsers are tested on their own
// with tables of lines, and the browser is then driven through fake runs: a browse line starts a
// lookup run, and a TXT line printed into that run ends it and reports the whole map of found
// instances. Time is virtual, so a lookup times out only when a test advances the clock. The
// browser has to be started before lines are fed, and run counts include the browse run itself, so
// one lookup makes two runs.
TEST(DNSSDBrowserParse, BrowseLines) {
    struct Case {
        std::string line;
        std::optional<DNSSDBrowser::BrowseLine> expected;
    };
    // The instance name is everything after the service type, with inner spaces kept and trailing
    // ones cut, so "Upstairs   Big  TV   " gives "Upstairs   Big  TV". A line without a name, or
    // with an action other than Add or Rmv, gives nothing, as do the tool's heading lines.
    const std::vector<Case> cases = {
        {"20:01:02.345  Add        3   4 local.               _airplay._tcp.       Living Room",
         DNSSDBrowser::BrowseLine{true, "Living Room"}},
        {"20:01:02.345  Rmv        0   4 local.               _airplay._tcp.       Living Room",
         DNSSDBrowser::BrowseLine{false, "Living Room"}},
        {"20:01:02.345  Add  2  4 local. _airplay._tcp. Upstairs   Big  TV   ",
         DNSSDBrowser::BrowseLine{true, "Upstairs   Big  TV"}},
        {"Timestamp     A/R    Flags  if Domain               Service Type         Instance Name",
         std::nullopt},
        {"Browsing for _airplay._tcp.local.", std::nullopt},
        {"DATE: ---Fri 18 Dec 2026---", std::nullopt},
        {"20:01:02.345  Add  2  4 local. _airplay._tcp.", std::nullopt},
        {"20:01:02.345  Mod  2  4 local. _airplay._tcp. Kitchen", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DNSSDBrowser::parseBrowseLine(c.line), c.expected) << c.line;
    }
}

TEST(DNSSDBrowserParse, TxtLines) {
    struct Case {
        std::string line;
        std::optional<TxtMap> expected;
    };
    // A TXT line has to begin with a space and hold at least one token with an equals sign; tokens
    // without one are dropped. The first equals sign splits the token, so pk=a=b=c has the value
    // a=b=c. A backslash keeps the next character as it is, which lets a value hold a space, and
    // the last of two equal keys wins.
    const std::vector<Case> cases = {
        {" deviceid=AA:BB:CC:DD:EE:FF features=0x4A7,0x1E model=AppleTV5,3",
         TxtMap{{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"features", "0x4A7,0x1E"}, {"model", "AppleTV5,3"}}},
        {" name=Living\\ Room  pk=a=b=c flag", TxtMap{{"name", "Living Room"}, {"pk", "a=b=c"}}},
        {" path=C:\\\\dir k=", TxtMap{{"path", "C:\\dir"}, {"k", ""}}},
        {" a=1 a=2", TxtMap{{"a", "2"}}},
        // A backslash at the very end is dropped and the token closed without it.
        {" a=1 b=tail\\", TxtMap{{"a", "1"}, {"b", "tail"}}},
        {"a=1", std::nullopt},
        {" no equals here", std::nullopt},
        {" =", TxtMap{{"", ""}}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DNSSDBrowser::parseTXTLine(c.line), c.expected) << c.line;
    }
}

TEST(AirPlayReceiverParse, FeaturesModelDeviceAndOwnHost) {
    struct Case {
        std::string name;
        TxtMap txt;
        bool accepted;
    };
    // Only the first word of features counts, and it needs the bit 0x80: 0xF7 has it and 0x77 does
    // not. In "zz,0xFF" the first word is unreadable, and the good second word does not rescue it.
    // The last row has the bit but is refused because its name is that of the host itself.
    const std::vector<Case> cases = {
        {"TV", {{"features", "0xF7,0x1"}, {"model", "AppleTV3,2"}, {"deviceid", "11:22"}}, true},
        {"TV", {{"features", "0x77,0x1"}}, false},
        {"TV", {{"features", "0XF7"}}, true},
        {"TV", {{"features", " 0x80 , 0x1"}}, true},
        {"TV", {{"features", ",,0x80"}}, true},  // empty parts are dropped before the first word is taken
        {"TV", {{"features", "zz,0xFF"}}, false},
        {"TV", {{"features", " ,0xFF"}}, false},  // the first word is blank: 0
        {"TV", {{"features", ""}}, false},
        {"TV", {{"model", "AppleTV3,2"}}, false},
        {"This Computer", {{"features", "0xFF"}}, false},
    };
    for (const auto& c : cases) {
        const auto receiver = AirPlayReceiver::parse(c.name, c.txt, "This Computer");
        // The message reads the first TXT entry, so every row needs at least one.
        EXPECT_EQ(receiver.has_value(), c.accepted) << c.name << " " << c.txt.begin()->second;
    }
    // Rows 0 and 2 are picked by index, so reordering the table changes what is compared here.
    EXPECT_EQ(AirPlayReceiver::parse("TV", cases[0].txt, "x"),
              (AirPlayReceiver{"TV", "AppleTV3,2", "11:22"}));
    // A missing model or device id does not refuse the receiver; the field is left empty.
    EXPECT_EQ(AirPlayReceiver::parse("TV", cases[2].txt, "x"), (AirPlayReceiver{"TV", "", ""}));
}

class DNSSDBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each call stores the whole map, so tests can check both how often the browser reported
        // and what it knew at that moment.
        browser = DNSSDBrowser::create(
            runtime, lines, "_airplay._tcp", 5.0,
            [this](const std::map<std::string, TxtMap>& found) { changes.push_back(found); });
        browser->start();
        // The browse run has to exist as soon as start returns; the helpers below print into it.
        ASSERT_NE(lines->browse(), nullptr);
    }

    void add(const std::string& name) { browseLine("Add", name); }
    void remove(const std::string& name) { browseLine("Rmv", name); }
    void browseLine(const std::string& what, const std::string& name) {
        FakeLineSource::print(lines->browse(),
                              "20:01:02.345  " + what + "  3  4 local. _airplay._tcp. " + name);
        runtime.runUntilIdle();
    }
    // Needs an add of the same name first, since that is what creates the lookup run.
    void txt(const std::string& name, const std::string& line) {
        FakeLineSource::print(lines->lookup(name), line);
        runtime.runUntilIdle();
    }

    test::VirtualRuntime runtime;
    std::shared_ptr<FakeLineSource> lines = std::make_shared<FakeLineSource>();
    std::shared_ptr<DNSSDBrowser> browser;
    std::vector<std::map<std::string, TxtMap>> changes;
};

TEST_F(DNSSDBrowserTest, LooksUpEachNewInstanceOnceAndEndsTheLookupWithItsFirstTxtLine) {
    add("Living Room");
    const auto lookup = lines->lookup("Living Room");
    ASSERT_NE(lookup, nullptr);
    // The first two lines do not begin with a space and are passed over. The third ends the
    // lookup, so the fourth is ignored although it arrives in the same print, and features stays
    // 0x80.
    FakeLineSource::print(
        lookup,
        "Lookup Living Room._airplay._tcp.local\n"
        "20:01:02.400  Living\\032Room._airplay._tcp.local. can be reached at tv.local.:7000\n"
        " features=0x80 model=M\n"
        " features=0x0");
    runtime.runUntilIdle();
    EXPECT_TRUE(lookup->terminated);
    const std::map<std::string, TxtMap> expected{{"Living Room", {{"features", "0x80"}, {"model", "M"}}}};
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], expected);

    add("Living Room");  // already resolved: no second lookup, no change
    EXPECT_EQ(lines->runs().size(), 2u);
    EXPECT_EQ(changes.size(), 1u);

    remove("Living Room");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[1].empty());
    remove("Living Room");  // not there any more: no change
    EXPECT_EQ(changes.size(), 2u);

    add("Living Room");  // removed, so it is looked up again
    EXPECT_EQ(lines->runs().size(), 3u);
}

// Rmv acts on instances already found. Kitchen is still pending, so its lookup goes on and its TXT
// line adds it after all.
TEST_F(DNSSDBrowserTest, RemovalWhileLookingUpIsIgnored) {
    add("Kitchen");
    remove("Kitchen");
    txt("Kitchen", " features=0x80");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].contains("Kitchen"));
    EXPECT_TRUE(browser->pending().empty());
}

TEST_F(DNSSDBrowserTest, LookupWithoutTxtTimesOutSilentlyAndIsRetriedOnTheNextAdd) {
    add("Quiet");
    add("Quiet");  // pending: no second run
    EXPECT_EQ(lines->runs().size(), 2u);
    // The timeout is 5.0 seconds: at 4.9 the lookup is still pending, and at 5.1 it has been
    // ended.
    runtime.advance(4.9);
    EXPECT_EQ(browser->pending(), std::set<std::string>{"Quiet"});
    runtime.advance(0.2);
    EXPECT_TRUE(browser->pending().empty());
    EXPECT_TRUE(lines->lookup("Quiet")->terminated);
    EXPECT_TRUE(changes.empty());

    // The timeout took the name out of the pending set, so this add starts a third run.
    add("Quiet");
    EXPECT_EQ(lines->runs().size(), 3u);
    txt("Quiet", " features=0x80");
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(DNSSDBrowserTest, LookupThatCannotStartStaysPendingUntilItsTimeout) {
    // Set after SetUp, so the browse run is already going and only lookups fail.
    lines->failRuns("-L");
    add("Gone");
    EXPECT_EQ(browser->pending(), std::set<std::string>{"Gone"});
    // The name is still pending, so a failed start is not tried again before the timeout.
    add("Gone");
    runtime.advance(5.1);
    EXPECT_TRUE(browser->pending().empty());
    EXPECT_TRUE(changes.empty());
}

TEST_F(DNSSDBrowserTest, StopEndsEveryRunAndKeepsWhatWasFound) {
    add("A");
    txt("A", " features=0x80");
    add("B");
    browser->stop();
    // A second stop has to be harmless.
    browser->stop();
    EXPECT_EQ(lines->runningCount(), 0u);
    EXPECT_EQ(browser->found().size(), 1u);
    runtime.advance(10.0);  // the pending lookup's timeout finds nothing to do
    // The one change is from A; neither stopping nor the dropped lookup for B reports anything.
    EXPECT_EQ(changes.size(), 1u);
}

TEST(DNSSDBrowserLifetime, ABrowserThatCannotRunTheToolFindsNothing) {
    test::VirtualRuntime runtime;
    auto lines = std::make_shared<FakeLineSource>();
    // Has to come before start, which launches the browse run.
    lines->failRuns("-B");
    int changes = 0;
    auto browser =
        DNSSDBrowser::create(runtime, lines, "_airplay._tcp", 1.0, [&](const auto&) { ++changes; });
    browser->start();
    runtime.runUntilIdle();
    EXPECT_TRUE(lines->runs().empty());
    EXPECT_EQ(changes, 0);
}

TEST(DNSSDBrowserLifetime, LinesArrivingAfterTheBrowserIsGoneDoNothing) {
    test::VirtualRuntime runtime;
    auto lines = std::make_shared<FakeLineSource>();
    int changes = 0;
    auto browser =
        DNSSDBrowser::create(runtime, lines, "_airplay._tcp", 1.0, [&](const auto&) { ++changes; });
    browser->start();
    const auto browse = lines->browse();
    // The handler is copied so that it can still be called once the browser is destroyed, like a
    // line that was already on its way.
    auto handler = browse->onLine;
    browser.reset();
    handler("20:01:02.345  Add  3  4 local. _airplay._tcp. TV");
    runtime.advance(2.0);
    // Only the browse run: the late line started no lookup.
    EXPECT_EQ(lines->runs().size(), 1u);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace orvane
