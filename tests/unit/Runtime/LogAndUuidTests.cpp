/*
 * Checks two small runtime helpers: printf-style logging, read back through a captured sink, and
 * the text form and uniqueness of new UUIDs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Runtime/Uuid.hpp"
#include "tests/support/CapturedLog.hpp"

using namespace orvane;

TEST(KitLogTest, FormatsMessagesOfAnyLengthIntoTheInstalledSink) {
    test::CapturedLog log;
    kitLog(LogLevel::defaultLevel, "session ended: %s", "viewer left");
    // Long enough to outgrow a small fixed buffer; the -1 after it shows that the end of the
    // message is kept too.
    const std::string longReason(2000, 'x');
    kitLog(LogLevel::error, "broke mirroring for displays %s: %d", longReason.c_str(), -1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (test::LogLine{LogLevel::defaultLevel, "session ended: viewer left"}));
    EXPECT_EQ(lines[1].level, LogLevel::error);
    EXPECT_EQ(lines[1].message, "broke mirroring for displays " + longReason + ": -1");
}

TEST(UuidTest, IsRandomVersionFourInTheStandardTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto uuid = newUuid();
        ASSERT_TRUE(isUuidText(uuid)) << uuid;
        EXPECT_EQ(uuid[14], '4');
        // Position 19 carries the variant bits 10xx, which leaves 8, 9, A or B, here in upper
        // case.
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_FALSE(isUuidText("not-a-uuid"));
    // These are 37 digits without hyphens, while a UUID text has 36 characters.
    EXPECT_FALSE(isUuidText("0123456789012345678901234567890123456"));
}
