/*
 * Checks two functions behind virtual displays against fixed tables and hand-computed values. The
 * first turns an identifier into a 32-bit serial by hashing its bytes. The second takes the
 * current mirroring map with the guarded and exempt sets, and returns the displays whose mirroring
 * has to be undone. Neither test creates a display.
 */
#include <gtest/gtest.h>

#include <string>

#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Displays/VirtualDisplay.hpp"

using namespace orvane;

TEST(VirtualDisplayTest, SerialIsDjb2OfTheUtf8BytesInLow32Bits) {
    // An empty string leaves the seed 5381 as it is; "a" gives 5381 * 33 + 97 = 177670.
    EXPECT_EQ(VirtualDisplay::serial(""), 5381u);
    EXPECT_EQ(VirtualDisplay::serial("a"), 177670u);
    // Bytes above 0x7F count as unsigned, and the 64-bit sum wraps before its low half is taken.
    EXPECT_EQ(VirtualDisplay::serial("\xC3\xA9"), (5381u * 33 + 0xC3) * 33 + 0xA9);
    std::uint64_t hash = 5381;
    const std::string longID(40, 'z');
    for (char byte : longID) {
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    EXPECT_EQ(VirtualDisplay::serial(longID), static_cast<std::uint32_t>(hash));
    EXPECT_EQ(VirtualDisplay::vendorID, 0x4B52u);
    EXPECT_EQ(VirtualDisplay::productID, 0x4F56u);
}

TEST(ExtendedOnlyGuardTest, BreaksMirroringThatInvolvesAGuardedDisplay) {
    using Targets = std::map<std::uint32_t, std::uint32_t>;
    using Set = std::set<std::uint32_t>;
    const struct {
        const char* name;
        // Maps each display to the one it mirrors, with 0 for none: {1, 7} reads "1 mirrors 7".
        Targets mirrorTargets;
        Set guarded, exempt;
        // A vector, so order counts too. In the "ascending order" case 3 and 12 are broken for
        // their guarded target, 7 for being guarded itself, and 4 not at all.
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"ordinary display mirrors a guarded one", {{1, 7}}, {7}, {}, {1}},
        {"guarded display mirrors an ordinary one", {{7, 1}}, {7}, {}, {7}},
        {"exempt display may mirror a guarded one", {{1, 7}}, {7}, {1}, {}},
        {"a guarded display mirrors nothing even when exempt", {{7, 1}, {9, 7}}, {7, 9}, {9}, {7, 9}},
        {"mirroring between unguarded displays stays", {{2, 3}}, {7}, {}, {}},
        {"no target is never broken", {{7, 0}, {1, 0}}, {7}, {}, {}},
        {"ascending order", {{12, 7}, {3, 7}, {7, 5}, {4, 0}}, {7}, {}, {3, 7, 12}},
        {"nothing guarded", {{1, 2}}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtendedOnlyGuard::mirrorsToBreak(c.mirrorTargets, c.guarded, c.exempt), c.expected)
            << c.name;
    }
}
