// What the uinput pen writes, read back from a pipe (this machine's kernel has no uinput, so the
// device set-up itself is not exercised here).
#include "OrvaneKit/Platform/Linux/UInput/PenEventWriter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace orvane::uinput {
namespace {

// The parts of an input_event that a test can predict. The kernel record's time field is left out,
// so whole lists compare with ==.
struct Written {
    int type;
    int code;
    int value;
    friend bool operator==(const Written&, const Written&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Written; a failed comparison then lists readable triples.
void PrintTo(const Written& w, std::ostream* out) {
    *out << "{" << w.type << ", " << w.code << ", " << w.value << "}";
}

class PenEventWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Non-blocking matters for read(): the test still holds the write end, so a blocking read
        // of the drained pipe would wait for ever instead of ending the loop.
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        writer = std::make_unique<PenEventWriter>(fds[1]);
    }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    // Drains the pipe, so a second call returns only what was written since the first. The name
    // hides the system call, hence ::read inside.
    std::vector<Written> read() {
        std::vector<Written> records;
        input_event event{};
        while (::read(fds[0], &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
            records.push_back({event.type, event.code, event.value});
        }
        return records;
    }

    int fds[2] = {-1, -1};
    std::unique_ptr<PenEventWriter> writer;
};

const Written sync{EV_SYN, SYN_REPORT, 0};

TEST_F(PenEventWriterTest, AStrokeEntersTouchesMovesLiftsAndLeaves) {
    ASSERT_TRUE(writer->enterRange());
    ASSERT_TRUE(writer->enterRange());  // already in range: nothing more
    // Hover is given a pressure of 0.9 but must report 0 and no BTN_TOUCH.
    ASSERT_TRUE(writer->post(PenEventWriter::Action::hover, 0.5, 0.25, 0.9, 0, 0));
    // Fractions scale to the axis maximum and round: 0.5 * 32767 = 16383.5 gives 16384, 0.25 *
    // 32767 gives 8192, 0.5 * 4095 gives 2048. Tilt scales by 90 degrees, so 0.5 is 45 and -1 is
    // -90.
    ASSERT_TRUE(writer->post(PenEventWriter::Action::down, 0.5, 0.25, 0.5, 0.5, -1));
    // Tilts of 2 and -2 end at 90 and -90. A drag repeats no BTN_TOUCH, since the pen is already
    // down.
    ASSERT_TRUE(writer->post(PenEventWriter::Action::drag, 1.0, 0.0, 1.0, 2, -2));
    ASSERT_TRUE(writer->post(PenEventWriter::Action::up, 1.0, 0.0, 0.7, 0, 0));
    ASSERT_TRUE(writer->leaveRange());
    EXPECT_FALSE(writer->inRange());
    EXPECT_EQ(read(), (std::vector<Written>{
                          {EV_KEY, BTN_TOOL_PEN, 1},
                          sync,
                          // hovering presses nothing
                          {EV_ABS, ABS_X, 16384},
                          {EV_ABS, ABS_Y, 8192},
                          {EV_ABS, ABS_PRESSURE, 0},
                          {EV_ABS, ABS_TILT_X, 0},
                          {EV_ABS, ABS_TILT_Y, 0},
                          sync,
                          {EV_ABS, ABS_X, 16384},
                          {EV_ABS, ABS_Y, 8192},
                          {EV_ABS, ABS_PRESSURE, 2048},
                          {EV_ABS, ABS_TILT_X, 45},
                          {EV_ABS, ABS_TILT_Y, -90},
                          {EV_KEY, BTN_TOUCH, 1},
                          sync,
                          // out-of-range values are clamped
                          {EV_ABS, ABS_X, 32767},
                          {EV_ABS, ABS_Y, 0},
                          {EV_ABS, ABS_PRESSURE, 4095},
                          {EV_ABS, ABS_TILT_X, 90},
                          {EV_ABS, ABS_TILT_Y, -90},
                          sync,
                          {EV_ABS, ABS_X, 32767},
                          {EV_ABS, ABS_Y, 0},
                          {EV_ABS, ABS_PRESSURE, 0},
                          {EV_ABS, ABS_TILT_X, 0},
                          {EV_ABS, ABS_TILT_Y, 0},
                          {EV_KEY, BTN_TOUCH, 0},
                          sync,
                          {EV_KEY, BTN_TOOL_PEN, 0},
                          sync,
                      }));
}

TEST_F(PenEventWriterTest, APenOutOfRangeEntersBeforeItMovesAndLeavingLiftsItFirst) {
    // No enterRange() comes first: post() itself adds BTN_TOOL_PEN, in the same report as the
    // position and touch, with one sync for them all. The pressure is 0.01 * 4095 = 40.95, rounded
    // to 41.
    ASSERT_TRUE(writer->post(PenEventWriter::Action::down, 0, 1, 0.01, 0, 0));
    EXPECT_TRUE(writer->touching());
    // Leaving while the pen touches writes the touch release and zero pressure ahead of the tool's
    // release, again under a single sync.
    ASSERT_TRUE(writer->leaveRange());
    ASSERT_TRUE(writer->leaveRange());  // already out: nothing more
    EXPECT_EQ(read(), (std::vector<Written>{
                          {EV_KEY, BTN_TOOL_PEN, 1},
                          {EV_ABS, ABS_X, 0},
                          {EV_ABS, ABS_Y, 32767},
                          {EV_ABS, ABS_PRESSURE, 41},
                          {EV_ABS, ABS_TILT_X, 0},
                          {EV_ABS, ABS_TILT_Y, 0},
                          {EV_KEY, BTN_TOUCH, 1},
                          sync,
                          {EV_KEY, BTN_TOUCH, 0},
                          {EV_ABS, ABS_PRESSURE, 0},
                          {EV_KEY, BTN_TOOL_PEN, 0},
                          sync,
                      }));
}

TEST_F(PenEventWriterTest, AWriteThatFailsIsReported) {
    close(fds[0]);
    // Refilling the slot gives TearDown a valid descriptor to close.
    fds[0] = open("/dev/null", O_RDONLY);  // no reader left on the pipe
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test process;
    // ignored, the write fails with EPIPE instead. The setting stays for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(writer->enterRange());
}

TEST_F(PenEventWriterTest, AStylusEventLandsAtItsFractionOfTheTabletsArea) {
    // A tablet over a layout that starts left of the origin, as a desktop's can.
    const Rect area{{-1000, 0}, {2001, 101}};
    PointerEvent event;
    event.type = PointerEventType::leftMouseDown;
    // The fraction is taken over the size less one: (0 + 1000) / 2000 = 0.5 across and 25 / 100 =
    // 0.25 down, which give 16384 and 8192 below.
    event.position = {0, 25};
    event.tablet = TabletPoint{0.5, 0, 0, 0, 25};
    ASSERT_TRUE(writer->post(event, area));
    const auto records = read();
    ASSERT_GE(records.size(), 4u);
    EXPECT_NE(std::find(records.begin(), records.end(), Written{EV_ABS, ABS_X, 16384}), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), Written{EV_ABS, ABS_Y, 8192}), records.end());
    EXPECT_TRUE(writer->touching());

    event.tablet.reset();
    EXPECT_FALSE(writer->post(event, area)) << "pointer events carry no pen data";
    event.tablet = TabletPoint{};
    // An area of one by one leaves an extent of zero to divide by, and the post is refused
    // although the event has tablet data.
    EXPECT_FALSE(writer->post(event, Rect{{0, 0}, {1, 1}}));
}

}  // namespace
}  // namespace orvane::uinput
