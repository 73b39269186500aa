// A peer's text as the front end prints it: escaped control characters, whole characters, a cap.
#include <gtest/gtest.h>

#include "tools/cli/TerminalText.hpp"

namespace orvane::cli {
namespace {

struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string shown;
};

TEST(TerminalTextTest, EscapesControlsAndCutsAtAWholeCharacterOrEscape) {
    const std::string nul(1, '\0');
    const std::vector<Case> cases{
        {"plain text, ünïcödé ✓", 100, "plain text, ünïcödé ✓"},
        {"\x1b]0;title\x07\x1b[31mred", 100, "\\x1b]0;title\\x07\\x1b[31mred"},
        {"a" + nul + "b\r\n\t\x7f", 100, "a\\x00b\\x0d\\x0a\\x09\\x7f"},
        {"csi \xc2\x9b"
         "31m, nbsp \xc2\xa0",
         100, "csi \\u009b31m, nbsp \xc2\xa0"},
        {"back\\slash", 100, "back\\\\slash"},
        {"bad \xff\xfe end", 100, "bad \xef\xbf\xbd\xef\xbf\xbd end"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven byte", 10, "eleven byt…"},
        // "é" is two bytes and an escape four: neither is cut in half.
        {"123456789é", 10, "123456789…"},
        {"1234567\x1b", 10, "1234567…"},
        {std::string(70'000'000, 'x'), 1024, std::string(1024, 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(terminalText(c.text, c.maxBytes), c.shown);
    }
}

}  // namespace
}  // namespace orvane::cli
