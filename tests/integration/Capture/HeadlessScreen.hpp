// The private headless X server of an integration test, seen from the test: its RandR outputs, solid
// rectangles drawn on the root window, and the pointer moved and read back.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane::test {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class HeadlessScreen {
  public:
    // Connects to $DISPLAY; fails the test (and throws) when there is none.
    HeadlessScreen();
    ~HeadlessScreen();
    HeadlessScreen(const HeadlessScreen&) = delete;
    HeadlessScreen& operator=(const HeadlessScreen&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // The RandR output's XID (the display ID), 0 when there is no such output.
    std::uint32_t outputID(const std::string& output) const;
    // Where the output shows, empty when it is off.
    ScreenRect outputBounds(const std::string& output) const;

    // Shows the output (by XID) at (x, y) in the mode it has; false when the server refuses.
    bool moveOutput(std::uint32_t outputID, int x, int y);

    void fill(const ScreenRect& rect, std::uint32_t rgb);
    void warpPointer(int x, int y);
    void pointer(int& x, int& y) const;

  private:
    Display* display_;
};

// A virtual display made on the X server as a viewer session makes one (not HiDPI, 60 Hz), waited for
// until its mode is current; removed with remove() or when this goes.
class TestVirtualDisplay {
  public:
    TestVirtualDisplay(orvane::Runtime& runtime, int width, int height);
    ~TestVirtualDisplay();
    TestVirtualDisplay(const TestVirtualDisplay&) = delete;
    TestVirtualDisplay& operator=(const TestVirtualDisplay&) = delete;

    bool exists() const { return display_ != nullptr; }
    std::uint32_t id() const { return id_; }
    ScreenRect area() const { return area_; }
    void remove();

  private:
    DisplayPlatform platform_;
    std::shared_ptr<void> display_;
    std::uint32_t id_ = 0;
    ScreenRect area_;
};

// A second headless X server of the test's own (scripts/headless-x), stopped when this goes, however
// the test ends; for tests that kill the server.
class PrivateXServer {
  public:
    PrivateXServer();
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }  // ":N"
    void stop();

  private:
    std::string name_;
    int pid_ = 0;
};

}  // namespace orvane::test
