#include "OrvaneKit/Web/WebPage.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The page loads viewer.js as a module, viewer.js imports framing.js and pictures.js and starts the
// module worker pictures-worker.js: a browser runs a module only when it comes with a JavaScript type.
TEST(WebPage, ThePageAndItsModulesAreServedWithTheirTypes) {
    struct Case {
        const char* path;
        const char* contentType;
        const char* holds;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", R"(<script type="module" src="/viewer.js">)"},
        {"/viewer.js", "text/javascript; charset=utf-8", R"(from "./framing.js")"},
        {"/framing.js", "text/javascript; charset=utf-8", "export function readFrame"},
        {"/pictures.js", "text/javascript; charset=utf-8", "export function pictures"},
        {"/pictures-worker.js", "text/javascript; charset=utf-8", R"(from "./pictures.js")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = webPageFile(c.path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->contentType, c.contentType);
        EXPECT_NE(file->body.find(c.holds), std::string_view::npos);
    }
    EXPECT_FALSE(webPageFile("/framing"));
}

}  // namespace
}  // namespace orvane
