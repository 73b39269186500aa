/*
 * Pins down how stream settings turn into stored JSON bytes and back. Most cases put text into a
 * MemoryUserDefaults under StreamSettings::defaultsKey, load it and compare the whole result with
 * a default-constructed StreamSettings that has only the expected fields changed. The other
 * direction saves settings and looks at the stored bytes, including when encode() yields nothing
 * because a number is not finite. The last test repeats reading and writing under a locale that
 * uses a decimal comma.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "tests/support/DecimalCommaLocale.hpp"

using namespace orvane;

namespace {

DefaultsData bytes(std::string_view text) {
    return DefaultsData(text.begin(), text.end());
}

// Stores the text as data, not as a string, because load takes only the data kind, and uses a
// fresh store so that no case sees another's value.
StreamSettings loadFrom(std::string_view storedText) {
    MemoryUserDefaults defaults;
    defaults.setData(StreamSettings::defaultsKey, bytes(storedText));
    return StreamSettings::load(defaults);
}

}  // namespace

TEST(StreamSettingsTest, DefaultsAndTheStoredTextInFieldOrder) {
    const StreamSettings settings;
    EXPECT_EQ(settings.framesPerSecond, 60);
    EXPECT_EQ(settings.bitrateMbps, 20.0);
    EXPECT_EQ(settings.keyframeIntervalSeconds, 2.0);
    EXPECT_EQ(settings.pingIntervalSeconds, 2.0);
    EXPECT_EQ(settings.linkTimeoutSeconds, 8.0);
    EXPECT_EQ(settings.connectTimeoutSeconds, 10.0);
    EXPECT_EQ(settings.displayReadyTimeoutSeconds, 5.0);
    EXPECT_EQ(settings.displayReadyPollSeconds, 0.1);
    EXPECT_EQ(settings.maxPendingFrames, 3);
    EXPECT_EQ(settings.captureQueueDepth, 4);
    EXPECT_TRUE(settings.reconnectAutomatically);
    EXPECT_EQ(settings.reconnectRetrySeconds, 3.0);
    EXPECT_EQ(settings.airPlayTimeoutSeconds, 15.0);
    EXPECT_EQ(StreamSettings::defaultsKey, "Orvane.StreamSettings");

    MemoryUserDefaults defaults;
    // An empty store has to load as the plain defaults, and loading must not be confused with a
    // failure.
    EXPECT_EQ(StreamSettings::load(defaults), settings);
    settings.save(defaults);
    // The comparison is byte for byte, so key order and number form both count: whole
    // floating-point values keep their ".0" (20.0), while integer fields have none (60). Adding or
    // moving a field changes this text.
    EXPECT_EQ(defaults.data("Orvane.StreamSettings"),
              bytes(R"({"framesPerSecond":60,"bitrateMbps":20.0,"keyframeIntervalSeconds":2.0,)"
                    R"("pingIntervalSeconds":2.0,"linkTimeoutSeconds":8.0,"connectTimeoutSeconds":10.0,)"
                    R"("displayReadyTimeoutSeconds":5.0,"displayReadyPollSeconds":0.1,"maxPendingFrames":3,)"
                    R"("captureQueueDepth":4,"reconnectAutomatically":true,"reconnectRetrySeconds":3.0,)"
                    R"("airPlayTimeoutSeconds":15.0})"));
}

TEST(StreamSettingsTest, LoadsKeyByKeyTakingDefaultsForWhatIsMissingOrIllTyped) {
    struct Case {
        const char* stored;
        // Edits a default StreamSettings into the expected result. Fields it leaves alone are
        // therefore checked to have kept their defaults.
        std::function<void(StreamSettings&)> expect;
    };
    // Integer fields take a number only if it is whole and fits: 29.97 leaves framesPerSecond at
    // 60, while 5.0 gives maxPendingFrames 5. 9223372036854775808 is one above the largest 64-bit
    // signed value and falls back to 4, yet its negative is exactly the smallest and is kept.
    // Floating-point fields accept a whole number, so 12 loads as 12.0. A bool and a number never
    // stand in for each other. Text that is not one complete JSON object gives all defaults.
    const std::vector<Case> cases = {
        {R"({"framesPerSecond":30})", [](StreamSettings& s) { s.framesPerSecond = 30; }},
        {R"({"bitrateMbps":"fast","framesPerSecond":24,"linkTimeoutSeconds":4.5})",
         [](StreamSettings& s) {
             // The ill-typed bitrateMbps costs only itself: it stays at 20.0 while the keys beside
             // it are still read.
             s.framesPerSecond = 24;
             s.linkTimeoutSeconds = 4.5;
         }},
        {R"({"framesPerSecond":29.97,"maxPendingFrames":5.0})",
         [](StreamSettings& s) { s.maxPendingFrames = 5; }},
        {R"({"framesPerSecond":1e300,"captureQueueDepth":9223372036854775808})", [](StreamSettings&) {}},
        {R"({"captureQueueDepth":-9223372036854775808})",
         [](StreamSettings& s) { s.captureQueueDepth = std::numeric_limits<std::int64_t>::min(); }},
        {R"({"bitrateMbps":12,"pingIntervalSeconds":null,"keyframeIntervalSeconds":[1]})",
         [](StreamSettings& s) { s.bitrateMbps = 12.0; }},
        {R"({"reconnectAutomatically":false})", [](StreamSettings& s) { s.reconnectAutomatically = false; }},
        {R"({"reconnectAutomatically":0,"airPlayTimeoutSeconds":true})", [](StreamSettings&) {}},
        {R"({"futureKey":{"x":1},"framesPerSecond":-5,"linkTimeoutSeconds":-1})",
         [](StreamSettings& s) {
             // Loading checks type, not sense, so negative values come through unchanged, and the
             // unknown key is skipped.
             s.framesPerSecond = -5;
             s.linkTimeoutSeconds = -1;
         }},
        {R"([{"framesPerSecond":30}])", [](StreamSettings&) {}},
        {R"("framesPerSecond")", [](StreamSettings&) {}},
        {R"({"framesPerSecond":30)", [](StreamSettings&) {}},
        {"", [](StreamSettings&) {}},
        {"\xFF\xFE{}", [](StreamSettings&) {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored);
        StreamSettings expected;
        testCase.expect(expected);
        EXPECT_EQ(loadFrom(testCase.stored), expected);
    }

    // The same JSON that works as data is ignored when stored as a string, since the store keeps
    // the two kinds apart.
    MemoryUserDefaults textInsteadOfData;
    textInsteadOfData.setString(StreamSettings::defaultsKey, R"({"framesPerSecond":30})");
    EXPECT_EQ(StreamSettings::load(textInsteadOfData), StreamSettings());
}

TEST(StreamSettingsTest, SaveAndLoadRoundTripEveryField) {
    // The values are positional, in the order the fields are declared, and each differs from its
    // default. A field that save or load dropped would come back as its default and fail the
    // comparison.
    const StreamSettings changed{24, 12.5, 1.0, 0.5, 4.25, 7.0, 3.0, 0.05, 0, 1, false, 0.75, 30.0};
    MemoryUserDefaults defaults;
    changed.save(defaults);
    EXPECT_EQ(StreamSettings::load(defaults), changed);
}

TEST(StreamSettingsTest, SavingANonFiniteFloatKeepsThePreviousValue) {
    // JSON has no notation for NaN or infinity, so one such field makes the whole encoding fail.
    // The three cases cover NaN and both infinities, each in a different field.
    const std::vector<std::function<void(StreamSettings&)>> spoilers = {
        [](StreamSettings& s) { s.bitrateMbps = std::numeric_limits<double>::quiet_NaN(); },
        [](StreamSettings& s) { s.linkTimeoutSeconds = std::numeric_limits<double>::infinity(); },
        [](StreamSettings& s) { s.airPlayTimeoutSeconds = -std::numeric_limits<double>::infinity(); },
    };
    for (const auto& spoil : spoilers) {
        MemoryUserDefaults empty;
        StreamSettings spoiled;
        spoil(spoiled);
        EXPECT_EQ(spoiled.encode(), std::nullopt);
        spoiled.save(empty);
        // With nothing stored before, the refused save must not leave even an empty entry behind.
        EXPECT_EQ(empty.value(StreamSettings::defaultsKey), std::nullopt);

        MemoryUserDefaults defaults;
        StreamSettings previous;
        // 30 instead of the default 60 makes the earlier bytes recognisable, so a save that
        // quietly wrote defaults would be noticed.
        previous.framesPerSecond = 30;
        previous.save(defaults);
        const auto stored = defaults.data(StreamSettings::defaultsKey);
        spoiled.save(defaults);
        EXPECT_EQ(defaults.data(StreamSettings::defaultsKey), stored);
    }
}

TEST(StreamSettingsTest, NumbersIgnoreTheProcessLocale) {
    test::DecimalCommaLocale locale;
    // Without such a locale the checks below would pass without proving anything, so the test is
    // reported as skipped.
    if (!locale.active()) {
        GTEST_SKIP() << "no decimal-comma locale on this machine";
    }
    StreamSettings settings;
    settings.bitrateMbps = 12.5;
    settings.displayReadyPollSeconds = 0.25;
    const auto encoded = settings.encode();
    ASSERT_TRUE(encoded.has_value());
    const std::string text(encoded->begin(), encoded->end());
    // The trailing comma in the searched text shows that the number ends there. A locale-aware
    // writer would produce 12,5, which also breaks the JSON.
    EXPECT_NE(text.find(R"("bitrateMbps":12.5,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("displayReadyPollSeconds":0.25,)"), std::string::npos) << text;

    // A locale-aware parser would stop at the point and read 4 instead of 4.75. The exponent form
    // has to work as well: 1.5e1 is 15.0.
    EXPECT_EQ(loadFrom(R"({"linkTimeoutSeconds":4.75,"bitrateMbps":1.5e1})").linkTimeoutSeconds, 4.75);
    EXPECT_EQ(loadFrom(R"({"bitrateMbps":1.5e1})").bitrateMbps, 15.0);
    EXPECT_EQ(StreamSettings::decode(*encoded), settings);
}
