/*
 * These tests pin down how a screen's pixel size and scale become a list of sizes in points, how a
 * stored divisor is matched against that list, and how large a mirrored picture may be. They also
 * cover the JSON form in which options are kept by viewer id. Most tests walk a table of inputs
 * and expected results, with the failing input in the message. The storage tests encode a map to
 * text and decode it again, and compare exact text where the written form itself matters, so a
 * change in member order or number format shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "tests/support/DecimalCommaLocale.hpp"

using namespace orvane;

namespace {

// The compared part of an offered resolution, kept as a plain aggregate so that a table row can be
// written in braces, such as {2.5, 1092, 820, true, false}. Width and height are in points, not
// pixels.
struct Offered {
    double divisor;
    std::int64_t width;
    std::int64_t height;
    bool hiDPI;
    bool isDefault;
};

// Copies the result of choices in the order it came, so comparing two lists checks their order and
// length as well as their entries.
std::vector<Offered> offered(std::int64_t pixelWidth, std::int64_t pixelHeight, double scale) {
    std::vector<Offered> list;
    for (const auto& choice : DisplayResolution::choices(pixelWidth, pixelHeight, scale)) {
        list.push_back(
            {choice.divisor, choice.pointWidth, choice.pointHeight, choice.hiDPI, choice.isDefault});
    }
    return list;
}

// Turns a list into text for failure messages, since gtest would print an Offered as raw bytes. An
// entry reads like "2.000000:1366x1024 hidpi default; ", because std::to_string writes six
// decimals.
std::string describe(const std::vector<Offered>& list) {
    std::string text;
    for (const auto& entry : list) {
        text += std::to_string(entry.divisor) + ":" + std::to_string(entry.width) + "x" +
                std::to_string(entry.height) + (entry.hiDPI ? " hidpi" : "") +
                (entry.isDefault ? " default" : "") + "; ";
    }
    return text;
}

// Lets the vector comparison inside EXPECT_EQ work; it is found because it sits in the same
// namespace as Offered. Divisors are compared exactly, which holds because values such as 1.75 and
// 2.5 have exact binary forms.
bool operator==(const Offered& a, const Offered& b) {
    return a.divisor == b.divisor && a.width == b.width && a.height == b.height && a.hiDPI == b.hiDPI &&
           a.isDefault == b.isDefault;
}

}  // namespace

TEST(DisplayResolutionTest, OffersEvenSizesWithinTheLimitsLargestDivisorFirst) {
    struct Case {
        std::int64_t width, height;
        double scale;
        std::vector<Offered> expected;
    };
    // An entry is hiDPI when twice its size still fits the limits. 2048 x 1152 doubles to 4096 x
    // 2304 and fits, but 1822 x 1366 doubles to 3644 x 2732, about 9.96 million pixels against the
    // 9.44 million of 4096 x 2304, and stays plain. An entry whose undoubled size is too large is
    // left out, as 5120 x 2880 is.
    const Case cases[] = {
        {2732,
         2048,
         2.0,
         {{2.5, 1092, 820, true, false},
          {2.0, 1366, 1024, true, true},
          {1.75, 1562, 1170, true, false},
          {1.5, 1822, 1366, false, false},
          {1.25, 2186, 1638, false, false},
          {1.0, 2732, 2048, false, false}}},
        {1920,
         1080,
         1.0,
         {{2.5, 768, 432, true, false},
          {2.0, 960, 540, true, false},
          {1.75, 1098, 618, true, false},
          {1.5, 1280, 720, true, false},
          {1.25, 1536, 864, true, false},
          {1.0, 1920, 1080, true, true}}},
        {5120,
         2880,
         2.0,
         {{2.5, 2048, 1152, true, false},
          {2.0, 2560, 1440, false, true},
          {1.75, 2926, 1646, false, false},
          {1.5, 3414, 1920, false, false},
          {1.25, 4096, 2304, false, false}}},
        {100,
         100,
         3.0,
         {{3.0, 34, 34, true, true},
          {2.5, 40, 40, true, false},
          {2.0, 50, 50, true, false},
          {1.75, 58, 58, true, false},
          {1.5, 66, 66, true, false},
          {1.25, 80, 80, true, false},
          {1.0, 100, 100, true, false}}},
        // Every divisor gives 2 x 2: only the first is kept, and the default (1.0) is not among them.
        {1, 1, 1.0, {{2.5, 2, 2, true, false}}},
        // A scale below 1 (or not a number) makes 1.0 the default.
        {1920, 1080, 0.5, offered(1920, 1080, 1.0)},
        {1920, 1080, std::nan(""), offered(1920, 1080, 1.0)},
        {0, 1080, 2.0, {}},
        {1920, -1, 2.0, {}},
        // Far beyond every limit: nothing fits, and nothing overflows on the way.
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 2.0, {}},
    };
    for (const auto& c : cases) {
        const auto list = offered(c.width, c.height, c.scale);
        EXPECT_EQ(list, c.expected) << c.width << "x" << c.height << " @" << c.scale << ": "
                                    << describe(list);
    }
}

// Dividing by infinity gives 0, which is raised to the smallest side of 2. The infinite divisor is
// the largest, so its entry comes first.
TEST(DisplayResolutionTest, AnInfiniteScaleOffersTheSmallestSizeAsDefault) {
    const auto list = DisplayResolution::choices(2732, 2048, INFINITY);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().pointWidth, 2);
    EXPECT_TRUE(list.front().isDefault);
}

// A divisor counts only if it equals an offered one: 1.8 is not moved to 1.75 but falls back to
// the default. NaN equals nothing and takes the same path. The 1 x 1 screen has no default entry
// left, so its first entry, 2.5, is chosen, and a screen without choices gives no result.
TEST(DisplayResolutionTest, ResolvesTheExactDivisorElseTheDefaultElseTheFirst) {
    const struct {
        std::optional<double> divisor;
        std::int64_t width, height;
        double scale;
        std::optional<double> expectedDivisor;
    } cases[] = {
        {1.75, 2732, 2048, 2.0, 1.75},
        {1.8, 2732, 2048, 2.0, 2.0},
        {std::nullopt, 2732, 2048, 2.0, 2.0},
        {std::nan(""), 2732, 2048, 2.0, 2.0},
        {std::nullopt, 1, 1, 1.0, 2.5},
        {1.0, 5120, 2880, 2.0, 2.0},  // 1.0 is not offered for this screen
        {std::nullopt, 0, 0, 2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = DisplayResolution::resolve(c.divisor, c.width, c.height, c.scale);
        // The -1 appears only in the message and stands for an absent divisor.
        EXPECT_EQ(chosen ? std::optional(chosen->divisor) : std::nullopt, c.expectedDivisor)
            << c.width << "x" << c.height << " divisor " << c.divisor.value_or(-1);
    }
}

// Pixel sizes are the point sizes doubled for a hiDPI entry and unchanged otherwise. The title
// shows points in both cases.
TEST(DisplayResolutionTest, PixelSizesAndTitles) {
    const DisplayResolution hiDPIDefault{2.0, 1366, 1024, true, true};
    EXPECT_EQ(hiDPIDefault.pixelWidth(), 2732);
    EXPECT_EQ(hiDPIDefault.pixelHeight(), 2048);
    EXPECT_EQ(hiDPIDefault.title(), "1366 \u00D7 1024 (Default)");
    const DisplayResolution plain{1.5, 1822, 1366, false, false};
    EXPECT_EQ(plain.pixelWidth(), 1822);
    EXPECT_EQ(plain.pixelHeight(), 1366);
    EXPECT_EQ(plain.title(), "1822 \u00D7 1366");
}

// One factor shrinks both sides, the smallest that the viewer and the limits ask for. For 3024 x
// 1964 on 2732 x 2048 the width decides: 2732 / 3024 is about 0.903, and 1964 times that is
// 1774.3, so 1774. The area limit turns 4000 x 4000 into 3072 x 3072, which has as many pixels as
// 4096 x 2304. A source side of zero or less gives 2 x 2 instead of an error.
TEST(DisplayResolutionTest, MirroredSizeKeepsTheAspectFitsTheViewerAndTheLimits) {
    using Size = std::pair<std::int64_t, std::int64_t>;
    const struct {
        std::int64_t sourceWidth, sourceHeight, viewerWidth, viewerHeight;
        Size expected;
    } cases[] = {
        {3024, 1964, 2732, 2048, {2732, 1774}},
        {5120, 2880, 0, 0, {4096, 2304}},
        {1920, 1080, 1280, 720, {1280, 720}},
        {1280, 720, 2732, 2048, {1280, 720}},  // never enlarged
        {1920, 1080, 1280, 0, {1920, 1080}},   // a viewer side of 0: size unknown
        {3001, 1001, 0, 0, {3000, 1000}},      // odd sides round down to even
        {10000, 1, 0, 0, {4096, 2}},           // sides below 2 become 2
        {4000, 4000, 0, 0, {3072, 3072}},      // the area limit
        {0, 1080, 1280, 720, {2, 2}},
        {1920, -5, 1280, 720, {2, 2}},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1, 1, {2, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            DisplayResolution::mirrorPixelSize(c.sourceWidth, c.sourceHeight, c.viewerWidth, c.viewerHeight),
            c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " to " << c.viewerWidth << "x" << c.viewerHeight;
    }
}

// The raw values are the words stored in JSON, so changing one would make saved options
// unreadable. Matching is case-sensitive: "Mirror" is a title, not a raw value.
TEST(DisplayModeTest, RawValuesAndTitles) {
    EXPECT_EQ(allDisplayModes.size(), 2u);
    EXPECT_EQ(rawValue(DisplayMode::extend), "extend");
    EXPECT_EQ(rawValue(DisplayMode::mirror), "mirror");
    EXPECT_EQ(title(DisplayMode::extend), "Extend");
    EXPECT_EQ(title(DisplayMode::mirror), "Mirror");
    EXPECT_EQ(displayModeFromRaw("mirror"), DisplayMode::mirror);
    EXPECT_EQ(displayModeFromRaw("Mirror"), std::nullopt);
    EXPECT_EQ(displayModeFromRaw(""), std::nullopt);
}

// The serial is the largest 32-bit unsigned value, so a signed or narrower type on the way would
// change it.
TEST(ViewerDisplayOptionsTest, RoundTripsAndWritesOnlyThePresentMembers) {
    const std::map<std::string, ViewerDisplayOptions> stored = {
        {"ipad", {DisplayMode::mirror, 1.5, DisplayKey{0x610, 0xA050, 4294967295u}}},
        {"tv", {}},
    };
    const auto text = ViewerDisplayOptions::encodeMap(stored);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(ViewerDisplayOptions::decodeMap(*text), stored);

    // Default options still write their mode, because decoding requires it. Comparing parsed JSON
    // leaves member order out of the check.
    EXPECT_EQ(ViewerDisplayOptions{}.toJson(), nlohmann::json::parse(R"({"mode":"extend"})"));
    EXPECT_EQ(
        stored.at("ipad").toJson(),
        nlohmann::json::parse(
            R"({"mode":"mirror","divisor":1.5,"mirrorSource":{"vendor":1552,"model":41040,"serial":4294967295}})"));
    EXPECT_EQ(ViewerDisplayOptions::encodeMap({}), "{}");
}

TEST(ViewerDisplayOptionsTest, ReadsAndWritesNumbersWhateverTheProcessLocale) {
    test::DecimalCommaLocale locale;
    // Without a comma locale in force the checks below would pass for the wrong reason, so the
    // test stops here.
    ASSERT_TRUE(locale.active());
    const std::map<std::string, ViewerDisplayOptions> stored = {
        {"a", {DisplayMode::extend, 1.75, std::nullopt}}};
    // JSON needs a period in numbers; written as 1,75 the divisor would break the object apart.
    EXPECT_EQ(ViewerDisplayOptions::encodeMap(stored), R"({"a":{"divisor":1.75,"mode":"extend"}})");
    EXPECT_EQ(ViewerDisplayOptions::decodeMap(std::string_view(R"({"a":{"divisor":1.75,"mode":"extend"}})")),
              stored);
}

// The bad entries cover a missing or unknown mode, wrong types, an incomplete source and serials
// outside 0 to 4294967295. The valid neighbour is dropped with them, so a caller gets the full map
// or nothing.
TEST(ViewerDisplayOptionsTest, OneUnreadableEntryDropsTheWholeMap) {
    const std::string good = R"("good":{"mode":"extend"})";
    const std::string bad[] = {
        R"("bad":{})",
        R"("bad":{"mode":"stretch"})",
        R"("bad":{"mode":1})",
        R"("bad":{"mode":"mirror","divisor":"1.5"})",
        R"("bad":{"mode":"mirror","mirrorSource":{"vendor":1,"model":2}})",
        R"("bad":{"mode":"mirror","mirrorSource":{"vendor":1,"model":2,"serial":-1}})",
        R"("bad":{"mode":"mirror","mirrorSource":{"vendor":1,"model":2,"serial":4294967296}})",
        R"("bad":{"mode":"mirror","mirrorSource":{"vendor":1,"model":2,"serial":2.5}})",
        R"("bad":{"mode":"mirror","mirrorSource":[1,2,3]})",
        R"("bad":{"mode":"mirror","mirrorSource":{"vendor":0,"model":0,"serial":0,"connector":7}})",
        R"("bad":{"mode":"extend","placement":"diagonal"})",
        R"("bad":{"mode":"extend","placement":"Left"})",
        R"("bad":{"mode":"extend","placement":1})",
        R"("bad":"extend")",
    };
    // Shows that the good entry decodes alone, so the failures below come from the entry added to
    // it.
    ASSERT_TRUE(ViewerDisplayOptions::decodeMap("{" + good + "}").has_value());
    for (const auto& entry : bad) {
        EXPECT_EQ(ViewerDisplayOptions::decodeMap("{" + good + "," + entry + "}"), std::nullopt) << entry;
    }
    for (std::string_view text : {"", "[]", "{", "null", "{\"a\":{\"mode\":\"extend\"}} trailing"}) {
        EXPECT_EQ(ViewerDisplayOptions::decodeMap(text), std::nullopt) << text;
    }
}

TEST(ViewerDisplayOptionsTest, TheSourceConnectorIsWrittenOnlyWhenPresent) {
    // A display without EDID is stored with its connector beside the three numbers.
    const std::string named =
        R"({"a":{"mirrorSource":{"connector":"VIRTUAL1","model":0,"serial":0,"vendor":0},"mode":"mirror"}})";
    const auto read = ViewerDisplayOptions::decodeMap(named);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("a").mirrorSource, (DisplayKey{0, 0, 0, "VIRTUAL1"}));
    EXPECT_EQ(ViewerDisplayOptions::encodeMap(*read), named);
    // A null connector reads as absent and is not written back, so this text comes out shorter
    // than it went in.
    const auto unnamed = ViewerDisplayOptions::decodeMap(std::string_view(
        R"({"a":{"mirrorSource":{"connector":null,"model":0,"serial":0,"vendor":0},"mode":"mirror"}})"));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(ViewerDisplayOptions::encodeMap(*unnamed),
              R"({"a":{"mirrorSource":{"model":0,"serial":0,"vendor":0},"mode":"mirror"}})");
}

// A null optional member means the same as a missing one, and an unknown member is skipped, so
// options with additional members still load. A known member of the wrong type is still refused.
TEST(ViewerDisplayOptionsTest, NullAndUnknownMembersAreTolerated) {
    const auto read = ViewerDisplayOptions::decodeMap(std::string_view(
        R"({"a":{"mode":"mirror","divisor":null,"mirrorSource":null,"placement":null,"future":true}})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->at("a"), (ViewerDisplayOptions{DisplayMode::mirror, std::nullopt, std::nullopt}));
}

TEST(ViewerDisplayOptionsTest, PlacementIsOptionalAndRecordsWithoutItStayAsTheyWere) {
    // Records written before the placement existed load without one and are written back unchanged.
    for (
        std::string_view old : {
            R"({"a":{"mode":"extend"}})",
            R"({"a":{"divisor":1.5,"mode":"extend"},"b":{"mirrorSource":{"model":2,"serial":3,"vendor":1},"mode":"mirror"}})",
        }) {
        const auto read = ViewerDisplayOptions::decodeMap(old);
        ASSERT_TRUE(read.has_value()) << old;
        for (const auto& [id, options] : *read) {
            EXPECT_EQ(options.placement, std::nullopt) << id;
        }
        // The old texts list their members alphabetically, the order in which encodeMap writes
        // them, so the comparison can be exact.
        EXPECT_EQ(ViewerDisplayOptions::encodeMap(*read), old);
    }
    const struct {
        DisplayPlacement placement;
        std::string_view raw;
        std::string_view title;
    } cases[] = {{DisplayPlacement::left, "left", "Left of main"},
                 {DisplayPlacement::right, "right", "Right of main"},
                 {DisplayPlacement::above, "above", "Above main"},
                 {DisplayPlacement::below, "below", "Below main"}};
    // A placement added to allDisplayPlacements fails here until it has a row in this table.
    ASSERT_EQ(std::size(cases), allDisplayPlacements.size());
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.placement), c.raw);
        EXPECT_EQ(title(c.placement), c.title);
        ViewerDisplayOptions options;
        options.placement = c.placement;
        const auto text = ViewerDisplayOptions::encodeMap({{"a", options}});
        EXPECT_EQ(text, R"({"a":{"mode":"extend","placement":")" + std::string(c.raw) + R"("}})");
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(ViewerDisplayOptions::decodeMap(*text)->at("a"), options) << c.raw;
    }
}

// NaN has no JSON form, and nlohmann would write it as null, which would read back as no divisor
// at all. The key "\xff" is not valid UTF-8, which the library refuses to write. Both end in
// nullopt rather than altered text or an exception.
TEST(ViewerDisplayOptionsTest, AMapThatCannotBeWrittenIsReportedNotStoredHalfway) {
    EXPECT_EQ(ViewerDisplayOptions::encodeMap({{"a", {DisplayMode::extend, std::nan(""), std::nullopt}}}),
              std::nullopt);
    EXPECT_EQ(ViewerDisplayOptions::encodeMap({{"\xff", {}}}), std::nullopt);
}
