/*
 * Checks the JSON hello in three steps: what encoded() writes, what decode() accepts, and how the
 * decoded pixel sizes become point sizes. Writing tests start from the tablet() struct, while
 * reading tests start from a separate literal document that helloWith() changes in one key, so a
 * mistake shared by writer and reader still shows. Any refusal, on either side, is std::nullopt
 * and not an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OrvaneKit/Protocol/JsonFields.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "tests/support/DecimalCommaLocale.hpp"
#include "tests/unit/Protocol/ProtocolTestBytes.hpp"

using namespace orvane;

namespace {

// Pencil and hover differ, as do width and height, so two swapped fields would break the
// comparisons below.
ViewerHello tablet() {
    return {1, "A1B2-C3", "Studio Tablet", "iPad13,8", 2732, 2048, 2.5, true, false, {"h264", "hevc"}};
}

// A hello as a viewer app writes it, with `key` set to `value` (or removed when value is discarded).
std::vector<std::uint8_t> helloWith(const std::string& key, const nlohmann::json& value) {
    nlohmann::json document = nlohmann::json::parse(
        R"({"protocolVersion":1,"deviceID":"A1B2-C3","name":"Studio Tablet","model":"iPad13,8",)"
        R"("pixelWidth":2732,"pixelHeight":2048,"scale":2,"pencil":true,"hover":false,"codecs":["h264"]})");
    // A discarded value stands for "no such key". It has to be told apart from JSON null, which
    // stays in the document as a present key with the wrong type.
    if (value.is_discarded()) {
        document.erase(key);
    } else {
        document[key] = value;
    }
    return test::bytesOf(document.dump());
}

const nlohmann::json removed = nlohmann::json::value_t::discarded;

}  // namespace

TEST(ViewerHelloTest, WritesCompactJsonWithExactlyItsKeysAndReadsItBack) {
    // Lives until the end of the test, so both the write and the read run under it; the scale must
    // still be written as 2.5 with a point.
    test::DecimalCommaLocale locale;
    const auto encoded = tablet().encoded();
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(
        std::string(encoded->begin(), encoded->end()),
        R"({"codecs":["h264","hevc"],"deviceID":"A1B2-C3","hover":false,"model":"iPad13,8","name":"Studio Tablet",)"
        R"("pencil":true,"pixelHeight":2048,"pixelWidth":2732,"protocolVersion":1,"scale":2.5})");
    EXPECT_EQ(ViewerHello::decode(*encoded), tablet());
}

TEST(ViewerHelloTest, ReadsAViewersHelloAndIgnoresUnknownKeys) {
    const auto hello = ViewerHello::decode(helloWith("colorSpace", "p3"));
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(
        *hello,
        (ViewerHello{1, "A1B2-C3", "Studio Tablet", "iPad13,8", 2732, 2048, 2.0, true, false, {"h264"}}));

    // 2732.0 reaches the decoder as a floating-point number. It is accepted because it is whole,
    // while 2732.5 is refused further down.
    EXPECT_EQ(ViewerHello::decode(helloWith("pixelWidth", 2732.0))->pixelWidth, 2732);
    // The version is only read here: a number other than 1 does not make decoding fail.
    EXPECT_EQ(ViewerHello::decode(helloWith("protocolVersion", 7))->protocolVersion, 7);
}

TEST(ViewerHelloTest, EveryKeyIsRequiredWithItsExactType) {
    for (const char* key : {"protocolVersion", "deviceID", "name", "model", "pixelWidth", "pixelHeight",
                            "scale", "pencil", "hover", "codecs"}) {
        EXPECT_EQ(ViewerHello::decode(helloWith(key, removed)), std::nullopt) << "without " << key;
        EXPECT_EQ(ViewerHello::decode(helloWith(key, nullptr)), std::nullopt) << key << " null";
    }
    // 9223372036854775808 is 2^63, one more than int64 can hold, and 1e19 is a whole number that
    // is also too large. Both must be refused and not wrapped or clamped.
    const std::pair<const char*, nlohmann::json> wrongTypes[] = {
        {"protocolVersion", 1.5},
        {"pixelWidth", 2732.5},
        {"pixelWidth", "2732"},
        {"pixelHeight", nlohmann::json::parse("9223372036854775808")},
        {"pixelHeight", 1e19},
        {"scale", "2"},
        {"pencil", 1},
        {"hover", "false"},
        {"codecs", "h264"},
        {"codecs", {"h264", 264}},
        {"deviceID", 5},
        {"model", false},
    };
    for (const auto& [key, value] : wrongTypes) {
        EXPECT_EQ(ViewerHello::decode(helloWith(key, value)), std::nullopt) << key << " = " << value.dump();
    }
    // Covers empty input, valid JSON of another kind, an object cut off before its end, and a byte
    // that no UTF-8 text contains.
    for (std::string_view notAnObject : {"", "[]", "\"hello\"", "{\"protocolVersion\":1", "\xff"}) {
        EXPECT_EQ(ViewerHello::decode(test::bytesOf(notAnObject)), std::nullopt) << notAnObject;
    }
}

TEST(ViewerHelloTest, IsNotWrittenWhenAFieldCannotBeJson) {
    // JSON has no number for these three, and nlohmann would write null, which decode() refuses;
    // so nothing may be written at all.
    for (const double scale : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        auto hello = tablet();
        hello.scale = scale;
        EXPECT_EQ(hello.encoded(), std::nullopt) << scale;
    }
    auto hello = tablet();
    // 0xC3 opens a two-byte character, but 0x28 is a plain parenthesis and cannot continue it, so
    // the name is not UTF-8.
    hello.name = "\xc3\x28";
    EXPECT_EQ(hello.encoded(), std::nullopt);
}

TEST(ViewerHelloTest, PointSizeDividesByTheScaleRaisedToOneAndRoundsHalvesAway) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t pixels;
        double scale;
        std::int64_t points;
    };
    // Points are pixels divided by the scale, where a scale below 1 or NaN counts as 1. So 2733 at
    // 2 is 1366.5 and gives 1367, -3 at 2 is -1.5 and gives -2, and 2732 at 0.5 stays 2732. As a
    // double, max becomes 2^63, so halving it gives 2^62 exactly.
    const Case cases[] = {
        {2732, 2, 1366},
        {2733, 2, 1367},
        {2732, 0.5, 2732},
        {2732, -3, 2732},
        {2048, 3, 683},
        {-3, 2, -2},
        {2732, std::nan(""), 2732},
        {2732, INFINITY, 0},
        {max, 2, 4'611'686'018'427'387'904},
        {max, 1, max},  // rounds to 2^63, one beyond the range: saturates
        {min, 1, min},
        {min, 0.25, min},
    };
    for (const auto& [pixels, scale, points] : cases) {
        ViewerHello hello = tablet();
        // Width and height get the same pixels, so one table checks that both follow the same
        // rule.
        hello.pixelWidth = pixels;
        hello.pixelHeight = pixels;
        hello.scale = scale;
        EXPECT_EQ(hello.pointWidth(), points) << pixels << " at " << scale;
        EXPECT_EQ(hello.pointHeight(), points) << pixels << " at " << scale;
    }
    // The largest int64 must also pass through the decoder unchanged. helloWith sends scale 2, so
    // the result is again 2^62, written here as max / 2 + 1.
    const auto huge = ViewerHello::decode(helloWith("pixelWidth", max));
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->pointWidth(), max / 2 + 1);
}
