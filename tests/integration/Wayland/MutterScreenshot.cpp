// One picture of a GNOME monitor as a PNG, through the Mutter capture of the program itself: the
// screenshots of the application on the headless Mutter need it, as grim needs wlr-screencopy, which
// Mutter lacks. The pointer is moved to the monitor's bottom-right corner first, out of the way and so
// that Mutter draws the monitor anew.
//   orvane_mutter_screenshot OUT.png [CONNECTOR]   (default: the main monitor)
// Prints "WIDTHxHEIGHT, L% light, B% background" (the shares of light grey to white pixels, as of a
// window, and of the dark blues of Mutter's own background) and exits 0, else says why and exits 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/Linux/Mutter/MutterBackends.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/PictureRGB.hpp"
#include "tools/support/Png.hpp"

namespace {

using namespace orvane;

// Keeps the first picture a stream delivers.
class FirstPicture final : public CaptureStreamDelegate {
  public:
    void captureStreamDidCapture(const CapturedPicture& captured) override {
        std::lock_guard lock(mutex_);
        if (!picture_ && captured.picture) {
            picture_ = captured.picture;
            arrived_.notify_all();
        }
    }
    void captureStreamDidStop(const CaptureStream*, const CaptureSourceError& error) override {
        std::fprintf(stderr, "the capture stopped: %s\n", error.message.c_str());
    }
    std::shared_ptr<PixelBuffer> wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return picture_ != nullptr; });
        return picture_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::shared_ptr<PixelBuffer> picture_;
};

int fail(const std::string& why) {
    std::fprintf(stderr, "orvane_mutter_screenshot: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        return fail("usage: orvane_mutter_screenshot OUT.png [CONNECTOR]");
    }
    const std::string path = argv[1];
    std::string whyNot;
    auto backends = mutter::openMutterBackends({}, whyNot);
    if (!backends) {
        return fail(whyNot);
    }
    const DisplaySnapshot shown = backends->displays.services->snapshot();
    DisplayID display = shown.mainDisplay();
    if (argc == 3) {
        display = nullDisplayID;
        for (const DisplayID id : shown.onlineDisplays()) {
            display = shown.connectorName(id) == argv[2] ? id : display;
        }
    }
    const auto mode = shown.currentMode(display);
    if (display == nullDisplayID || !mode) {
        return fail(argc == 3 ? std::string("no monitor ") + argv[2] + " is shown" : "no main monitor");
    }
    const Rect bounds = shown.bounds(display);
    const int width = static_cast<int>(mode->pixelWidth);
    const int height = static_cast<int>(mode->pixelHeight);

    SystemRuntime runtime(std::make_shared<HeadlessMainQueue>());
    auto delegate = std::make_shared<FirstPicture>();
    CaptureStreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.queueDepth = 2;
    auto stream = backends->captureSource->makeStream({display, bounds}, configuration, delegate,
                                                      runtime.makeSerial("orvane.capture"));
    if (!stream) {
        return fail(stream.error().message);
    }
    if (!stream.value()->start()) {
        return fail("the capture did not start");
    }
    PointerEvent corner;
    corner.position = {bounds.maxX() - 1, bounds.maxY() - 1};
    backends->eventPoster->post(corner);
    const auto picture = delegate->wait(std::chrono::seconds(5));
    stream.value()->stop();
    if (!picture) {
        return fail("Mutter sent no picture within 5 s");
    }
    const auto rgb = tools::renderRGB(picture.get(), width, height);
    if (!tools::replaceFile(path, tools::encodePNG(rgb, width, height))) {
        return fail("cannot write " + path);
    }
    std::size_t light = 0, background = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        light += r > 160 && g > 160 && b > 160 ? 1 : 0;
        background += r < 50 && r < g && g < b && b >= 50 && b < 150 ? 1 : 0;
    }
    const std::size_t pixels = rgb.size() / 3;
    std::printf("%dx%d, %zu%% light, %zu%% background\n", width, height, light * 100 / pixels,
                background * 100 / pixels);
    return 0;
}
