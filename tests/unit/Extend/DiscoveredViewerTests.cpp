/*
 * Checks how one browse result becomes a viewer record and how a list of results becomes a sorted
 * list of records. The single conversion takes the name from the service endpoint and the rest
 * from the TXT record, where a missing or malformed value falls back to a default and does not
 * reject the viewer. Only an endpoint lacking a name or type gives no record. The list conversion
 * drops those results and orders the others with the normalised name comparison, which is also
 * tested directly.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Extend/DiscoveredViewer.hpp"
#include "OrvaneKit/Extend/NameOrder.hpp"
#include "tests/support/DecimalCommaLocale.hpp"

using namespace orvane;

namespace {

ServiceEndpoint service(std::string name) {
    return {std::move(name), "_orvane._tcp", "local", "orv0"};
}

BrowseResult result(std::string name, std::optional<TxtRecord> txt) {
    return {service(std::move(name)), std::move(txt)};
}

std::vector<std::string> names(const std::vector<DiscoveredViewer>& viewers) {
    std::vector<std::string> out;
    for (const auto& viewer : viewers) {
        out.push_back(viewer.name);
    }
    return out;
}

}  // namespace

TEST(DiscoveredViewerTest, ReadsEveryKeyOfTheTxtRecord) {
    // The endpoint's name wins over the "name" key, and "codecs" and "v" have no counterpart in
    // the expected record.
    const auto viewer =
        DiscoveredViewer::fromBrowseResult(result("Studio iPad", TxtRecord{{"id", "A1B2"},
                                                                           {"model", "iPad13,8"},
                                                                           {"pencil", "1"},
                                                                           {"px", "2732x2048"},
                                                                           {"scale", "2.0"},
                                                                           {"name", "ignored"},
                                                                           {"codecs", "h264"},
                                                                           {"v", "1"}}));
    ASSERT_TRUE(viewer);
    EXPECT_EQ(*viewer, (DiscoveredViewer{"A1B2", "Studio iPad", "iPad13,8", service("Studio iPad"), true,
                                         2732, 2048, 2.0}));
}

TEST(DiscoveredViewerTest, FallsBackToTheServiceNameAndDefaults) {
    // Without an id the service name serves as the id too; an unknown pixel size is 0 by 0 and the
    // scale is 1.
    const DiscoveredViewer expected{"Den TV", "Den TV", "", service("Den TV"), false, 0, 0, 1.0};
    EXPECT_EQ(DiscoveredViewer::fromBrowseResult(result("Den TV", std::nullopt)), expected);
    // A record that is present but empty gives the same result as no record at all.
    EXPECT_EQ(DiscoveredViewer::fromBrowseResult(result("Den TV", TxtRecord{})), expected);
    // Keys are matched without regard to case, as DNS-SD readers do; an empty id keeps the name.
    const auto viewer =
        DiscoveredViewer::fromBrowseResult(result("Den TV", TxtRecord{{"ID", ""}, {"Model", "AppleTV"}}));
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->id, "Den TV");
    EXPECT_EQ(viewer->model, "AppleTV");
}

TEST(DiscoveredViewerTest, RefusesAnEndpointThatNamesNoService) {
    // An empty name and an empty type are each enough to refuse; an empty interface, as in both
    // endpoints here, is not the cause, since the sorting test below also leaves it out.
    EXPECT_FALSE(DiscoveredViewer::fromBrowseResult({{"", "_orvane._tcp", "local", ""}, TxtRecord{}}));
    EXPECT_FALSE(DiscoveredViewer::fromBrowseResult({{"Pad", "", "local", ""}, TxtRecord{}}));
}

TEST(DiscoveredViewerTest, PencilOnlyForExactlyOne) {
    // The text is compared, not parsed as a number or a boolean, so "01" and "true" both mean no
    // pencil.
    const std::pair<std::string, bool> cases[] = {
        {"1", true}, {"0", false}, {"true", false}, {"01", false}, {" 1", false}, {"", false},
    };
    for (const auto& [value, expected] : cases) {
        const auto viewer = DiscoveredViewer::fromBrowseResult(result("P", TxtRecord{{"pencil", value}}));
        EXPECT_EQ(viewer->pencil, expected) << '"' << value << '"';
    }
}

// The value is split at "x", pieces that are not whole 64-bit integers are dropped, and exactly
// two must remain, else both sides are 0. "1920.5x1080" keeps only 1080 and
// "99999999999999999999x2" keeps only 2, so both fail on the count. Signs pass through, so a
// caller can receive a negative height.
TEST(DiscoveredViewerTest, PixelSizeNeedsExactlyTwoIntegers) {
    const struct {
        std::string px;
        std::int64_t width, height;
    } cases[] = {
        {"2732x2048", 2732, 2048},
        {"x1920xx1080x", 1920, 1080},      // empty pieces dropped
        {"+1920x-1080", 1920, -1080},      // signs accepted
        {"1920xabcx1080", 1920, 1080},     // a piece that is no number is dropped before counting
        {"1920x1080x3", 0, 0},             // three numbers
        {"1920", 0, 0},                    // one number
        {"1920X1080", 0, 0},               // only a lower-case separator
        {"1920.5x1080", 0, 0},             // fractions are not integers
        {"1920 x 1080", 0, 0},             // nor are pieces with spaces
        {"99999999999999999999x2", 0, 0},  // out of range
        {"+x-", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto viewer = DiscoveredViewer::fromBrowseResult(result("P", TxtRecord{{"px", c.px}}));
        // The pointer is used unchecked because the service name "P" and its type are never empty,
        // so a bad TXT value cannot make the result null.
        EXPECT_EQ(viewer->pixelWidth, c.width) << c.px;
        EXPECT_EQ(viewer->pixelHeight, c.height) << c.px;
    }
}

TEST(DiscoveredViewerTest, ScaleIsAFiniteNumberOrOne) {
    const test::DecimalCommaLocale comma;  // parsing does not follow the process locale
    // The whole text must be one finite number. A parser that followed a decimal-comma locale
    // would read "2,5" as 2.5 and stop at the point in "+1.5". Trailing text, leading spaces,
    // overflow such as "1e999", nan and inf all give 1.0, while a negative such as "-2" is kept.
    const std::pair<std::string, double> cases[] = {
        {"2", 2.0},  {"3.0", 3.0}, {"+1.5", 1.5}, {"-2", -2.0}, {"2e0", 2.0},   {"2,5", 1.0}, {"two", 1.0},
        {"2x", 1.0}, {"", 1.0},    {"nan", 1.0},  {"inf", 1.0}, {"1e999", 1.0}, {" 2", 1.0},  {"+-2", 1.0},
    };
    for (const auto& [text, expected] : cases) {
        const auto viewer = DiscoveredViewer::fromBrowseResult(result("P", TxtRecord{{"scale", text}}));
        EXPECT_EQ(viewer->scale, expected) << '"' << text << '"';
    }
}

TEST(DiscoveredViewerTest, SortsByNameWithCanonicallyEquivalentNamesEqual) {
    // "é" as one code point and as "e" with a combining accent: one name. Compared unnormalised, "Cafe†"
    // would fall between the two spellings.
    const std::string precomposed = "Caf\xC3\xA9";
    const std::string decomposed = "Cafe\xCC\x81";
    const std::string dagger = "Cafe\xE2\x80\xA0";
    EXPECT_EQ(nfcNormalized(decomposed), precomposed);
    EXPECT_EQ(compareNames(precomposed, decomposed), 0);
    // After normalising, the fourth character decides: plain "e" (0x65) sorts before "é" (U+00E9).
    // On raw bytes the dagger's 0xE2 would sort after the accent's 0xCC and reverse this.
    EXPECT_LT(compareNames(dagger, decomposed), 0);
    EXPECT_LT(compareNames("B", "a"), 0);  // code points, not a locale's collation

    const auto viewers = DiscoveredViewer::fromBrowseResults({
        result(decomposed, TxtRecord{{"id", "2"}}),
        result("Zed", std::nullopt),
        {{"", "_orvane._tcp", "local", ""}, std::nullopt},  // yields no record
        result(precomposed, TxtRecord{{"id", "1"}}),
        result(dagger, std::nullopt),
        result("Attic", std::nullopt),
    });
    // The two spellings compare equal, yet id "1" comes out ahead of id "2" although it went in
    // later, so equal names do not simply keep their input order.
    EXPECT_EQ(names(viewers), (std::vector<std::string>{"Attic", dagger, precomposed, decomposed, "Zed"}));
}
