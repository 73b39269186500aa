// The private headless X server of an integration test, seen from the test: RandR outputs to add and
// remove (through the xrandr tool, as a user would), solid rectangles drawn on the root window, and
// the pointer moved and read back.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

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
    // Turns the output on with a mode of its own at the right of the desktop; false on failure.
    bool addOutput(const std::string& output, int width, int height);
    void removeOutput(const std::string& output);

    void fill(const ScreenRect& rect, std::uint32_t rgb);
    void warpPointer(int x, int y);
    void pointer(int& x, int& y) const;

  private:
    Display* display_;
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
