// One display's pictures on X11, grabbed on a thread of its own over its own X connection. Nothing is
// grabbed on a fixed clock: a picture is made as soon as the screen changed inside the display
// (XDamage), the pointer moved over it or its cursor changed shape (the position polled at the frame
// rate, since XDamage does not see the pointer), at the frame rate on average with a burst of two, so
// that a paint a little ahead of its slot is not merged into the next (FramePacer). An idle screen gives no
// pictures, and drawing on other displays wakes nothing here: XDamage reports each rectangle drawing
// adds, and only the display's own part of the damage is taken (the rest now and then). For each picture
// only what XDamage reported (merged into at most 16 rectangles) is grabbed (XShm), the reported area in
// the same write as the damage is taken, into a picture of the display kept between grabs, everything at
// first and after the display moved or changed size; the cursor is drawn into it, and where it was drawn
// is grabbed again before it is drawn anew. The kept picture is converted to NV12 at the configured size into
// a buffer from a pool of queueDepth buffers (none free: the picture waits), each buffer only where it is
// behind (all of it when scaling), and posted to the sample queue as complete. The display going away or the
// server dying stops the stream with a report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/CaptureSource.hpp"

namespace orvane {
class PixelBufferPool;
}

namespace orvane::xclient {
class XClientConnection;
}

namespace orvane::x11capture {

using xclient::XClientConnection;
class ScreenGrabber;

class X11CaptureStream final : public CaptureStream {
  public:
    // Why the configuration cannot be captured, if it cannot.
    static std::optional<std::string> checkConfiguration(const CaptureStreamConfiguration& configuration);

    X11CaptureStream(std::string displayName, CaptureDisplay display,
                     CaptureStreamConfiguration configuration, std::weak_ptr<CaptureStreamDelegate> delegate,
                     std::shared_ptr<Queue> sampleQueue);
    ~X11CaptureStream() override;

    Result<void, CaptureSourceError> start() override;
    void stop() override;

  private:
    struct Resources;

    void run();
    void report(CaptureSourceError error);

    std::string displayName_;
    CaptureDisplay display_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;

    std::unique_ptr<Resources> resources_;  // made by start, used only by the thread while it runs
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> started_{false};
};

}  // namespace orvane::x11capture
