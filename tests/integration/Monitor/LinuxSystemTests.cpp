// The Linux System backend: its readings of machine-info and Xft.dpi as plain values, and the real
// thing on the private headless X server that scripts/headless-x run gives this program.
#include <gtest/gtest.h>
// After gtest: Xlib's None and Bool macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "OrvaneKit/Platform/Linux/XClient/DesktopScale.hpp"

namespace orvane {
namespace {

// Each case pairs a file's text with the name expected from it. Double quotes allow backslash
// escapes, single quotes keep their content as it is, comment lines do not count, and the last of
// several assignments wins, as in a shell. A file without the key gives an empty name.
TEST(LinuxSystemRulesTest, ReadsThePrettyHostNameAsTheShellWouldAssignIt) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME=\"Anna's Desktop\"\nDEPLOYMENT=production\n", "Anna's Desktop"},
        {"PRETTY_HOSTNAME='Büro \"links\"'\n", "Büro \"links\""},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ there\"", "Say \"hi\" \\ there"},
        {"# PRETTY_HOSTNAME=Commented\nICON_NAME=computer\n", ""},
        {"  PRETTY_HOSTNAME=Padded  \n", "Padded"},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(prettyHostName(text), name) << text;
    }
}

// 96 dpi is scale 1, and other values are divided by 96 and rounded to a quarter: 120 / 96 = 1.25,
// while 200 / 96 = 2.08 becomes 2.0. The result never falls below 1, so 72 (0.75) gives 1.0, as do
// missing, zero, negative and NaN readings.
TEST(LinuxSystemRulesTest, ScalesInQuarterStepsFromTheDpi) {
    const std::vector<std::pair<std::optional<double>, double>> cases{
        {std::nullopt, 1.0}, {96.0, 1.0},  {72.0, 1.0}, {120.0, 1.25}, {144.0, 1.5},
        {192.0, 2.0},        {200.0, 2.0}, {0.0, 1.0},  {-5.0, 1.0},   {std::nan(""), 1.0}};
    for (const auto& [dpi, scale] : cases) {
        // Exact comparison is sound here because quarters have exact binary representations.
        EXPECT_EQ(scaleForDpi(dpi), scale) << dpi.value_or(-1);
    }
}

// The key has to match up to its colon, so Xft.dpiX is a different resource. Blanks around the
// number are accepted, and text that is no number counts as absent rather than as 0.
TEST(LinuxSystemRulesTest, FindsXftDpiAmongTheResources) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"", std::nullopt},
        {"Xft.dpi:\t192\n", 192.0},
        {"Xft.antialias:\t1\nXft.dpi:  144.5 \nXft.hinting:\t1\n", 144.5},
        {"Xft.dpiX:\t120\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"  Xft.dpi:\t120\n", std::nullopt},  // not at the line's start: another resource's value
    };
    for (const auto& [text, dpi] : cases) {
        EXPECT_EQ(xclient::xftDpiIn(text), dpi) << text;
    }
}

// Dividing pixels by the scale and multiplying back can land just under the whole number, and the
// cast would then lose a pixel: 1079.9999 becomes 1079. Width and height differ by one so that a
// mix-up of the two shows.
TEST(LinuxSystemRulesTest, PointSizesGiveThePixelsBackWhenTruncated) {
    for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0}) {
        for (int pixels = 1; pixels < 9000; pixels += 7) {
            const ScreenInfo screen = screenOfPixels(pixels, pixels + 1, scale);
            // Fatal, so that a broken rule reports one case and not thousands.
            ASSERT_EQ(static_cast<long long>(screen.pointSize.width * scale), pixels) << scale;
            ASSERT_EQ(static_cast<long long>(screen.pointSize.height * scale), pixels + 1) << scale;
        }
    }
}

class TemporaryFiles : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // GoogleTest builds a new fixture for every test, so each gets its own folder. mkdtemp fills
    // in the X's in place, which needs a writable array rather than a literal, and the path copies
    // the result before that array goes away.
    std::filesystem::path folder = [] {
        char pattern[] = "/tmp/orvane-system-XXXXXX";
        return std::filesystem::path(mkdtemp(pattern));
    }();
};

TEST_F(TemporaryFiles, NameAndModelComeFromTheirFilesElseTheHostName) {
    // The two files stand in for machine-info and the product name; the newline that ends the
    // model must not be part of the result.
    LinuxSystem described({write("machine-info", "PRETTY_HOSTNAME=\"Living Room\"\n"),
                           write("product_name", "Standard PC (Q35 + ICH9, 2009)\n"), ""});
    EXPECT_EQ(described.computerName(), "Living Room");
    EXPECT_EQ(described.hardwareModel(), "Standard PC (Q35 + ICH9, 2009)");

    LinuxSystem bare({folder / "missing", folder / "missing-too", ""});
    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminator at its end even if the name
    // is cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(bare.computerName(), host);
    EXPECT_EQ(bare.hardwareModel(), "");
}

class LinuxSystemXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "needs an X server (run under scripts/headless-x run)";
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    // GoogleTest calls this even when SetUp skipped or failed, hence the check for a null display.
    // Clearing the resources keeps an Xft.dpi merged by one test from changing the scale seen by
    // the next.
    void TearDown() override {
        if (display) {
            XCloseDisplay(display);
        }
        std::system("xrdb -remove 2>/dev/null");
    }

    // Asks the server over the test's own connection, so the answer does not depend on what
    // LinuxSystem believes.
    int screenSaverState() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
        const int state = info->state;
        XFree(info);
        return state;
    }

    Display* display = nullptr;
};

TEST_F(LinuxSystemXTest, TheMainScreenIsThePrimaryOutputAtTheDpiScale) {
    // The fourth field looks like 1920x1080+0+0; fscanf takes the two sizes and stops at the plus
    // sign.
    std::FILE* xrandr = ::popen("xrandr --current | awk '/ connected primary /{print $4}'", "r");
    ASSERT_NE(xrandr, nullptr);
    int width = 0;
    int height = 0;
    const int read = std::fscanf(xrandr, "%dx%d", &width, &height);
    ::pclose(xrandr);
    ASSERT_EQ(read, 2) << "no primary output";

    LinuxSystem system;
    EXPECT_EQ(system.mainScreen(), (ScreenInfo{Size{double(width), double(height)}, 1.0}));
    ASSERT_EQ(std::system("echo 'Xft.dpi: 192' | xrdb -merge"), 0);
    // 192 dpi is scale 2, so the size in points halves. The same object is asked again, so the
    // resource must be read on each call and not just at construction.
    EXPECT_EQ(system.mainScreen(), (ScreenInfo{Size{width / 2.0, height / 2.0}, 2.0}));
}

// The X server's own screen saver timer, set to its shortest (one second), shows whether the
// suspension holds: it would otherwise blank the idle screen within that second.
TEST_F(LinuxSystemXTest, KeepsTheScreenSaverOffWhileTheActivityIsHeld) {
    XSetScreenSaver(display, 1, 0, DontPreferBlanking, AllowExposures);
    XResetScreenSaver(display);
    // Waits until the server has handled both requests, so that the timer is running before the
    // suspension begins.
    XSync(display, False);
    LinuxSystem system;
    {
        auto activity = system.keepDisplayAwake("Showing another computer's display");
        ASSERT_NE(activity, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(screenSaverState(), ScreenSaverOff);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The second wait is the control: once the activity is released the saver does start, which
    // shows that the earlier result came from the suspension and not from a timer that never
    // fires.
    EXPECT_EQ(screenSaverState(), ScreenSaverOn);
    // A timeout of 0 turns the timer off but does not end a saver that is already active; the
    // reset after it does that.
    XSetScreenSaver(display, 0, 0, DefaultBlanking, DefaultExposures);
    XResetScreenSaver(display);
    XSync(display, False);
}

// With no server to reach, the screen is reported as absent, but the activity is still an object,
// so callers can hold and release it as usual.
TEST(LinuxSystemWithoutXTest, AnswersNoScreenAndAnEmptyActivity) {
    LinuxSystem system({"/etc/machine-info", "/sys/class/dmi/id/product_name", ":4093"});
    EXPECT_EQ(system.mainScreen(), std::nullopt);
    EXPECT_NE(system.keepDisplayAwake("Showing another computer's display"), nullptr);
}

}  // namespace
}  // namespace orvane
