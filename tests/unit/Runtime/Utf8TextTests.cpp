#include "OrvaneKit/Runtime/Utf8Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

TEST(RepairedUtf8Test, ReplacesEachIllFormedSequenceOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"K\xC3\xBC"
         "che",
         "K\xC3\xBC"
         "che"},
        {"Caf\xE9", "Caf\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // an overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"\xE2\x82!", "\uFFFD!"},  // cut short: one replacement for the whole beginning
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(repairedUtf8(textBytes(bytes)), text) << ::testing::PrintToString(bytes);
    }
}

TEST(ShownTextTest, EscapesControlCharactersAndKeepsEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"capture stopped: display gone", "capture stopped: display gone"},
        {"Gr\u00FC\u00DFe \u2603 \U0001F600", "Gr\u00FC\u00DFe \u2603 \U0001F600"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string("a\0b", 3), "a\\x00b"},  // a NUL does not cut the text short
        {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},  // colours, window titles
        {"\x7f", "\\x7f"},
        {"\xC2\x9B"
         "2J",
         "\\u009b2J"},                          // the one-character CSI
        {"\xC2\x85\xC2\xA0", "\\u0085\u00A0"},  // C1 escaped, no-break space kept
        {"ok\xFF", "ok\uFFFD"},                 // ill-formed bytes repaired
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(shownText(text), shown) << ::testing::PrintToString(text);
    }
}

TEST(ShownTextTest, CapsAtWholeCharactersWithAnEllipsisInsideTheLimit) {
    const std::string ellipsis = "\u2026";
    EXPECT_EQ(shownText(std::string(1024, 'a')), std::string(1024, 'a'));
    EXPECT_EQ(shownText(std::string(1025, 'a')), std::string(1021, 'a') + ellipsis);
    EXPECT_EQ(shownText(std::string(60'000'000, 'a')).size(), 1024u);
    // A character or an escape is never split: "é" is two bytes, "\x01" four once escaped.
    EXPECT_EQ(shownText("abc\u00E9\u00E9", 6), "abc" + ellipsis);
    EXPECT_EQ(shownText("ab\x01\x01", 8), "ab" + ellipsis);
    EXPECT_EQ(shownText("ab\x01", 6), "ab\\x01");
    EXPECT_EQ(shownText("abcd", 2), ellipsis);
}

}  // namespace
}  // namespace orvane
