// Screen capture on wlroots compositors through wlr-screencopy: the displays are sway's active outputs
// (numbered as the display services number them), and each stream copies its output into shared
// memory on a thread and Wayland connection of its own. Frames are asked for with damage, so the
// compositor answers only once the output changed: an idle output gives no pictures. Each copy has
// the cursor drawn in when asked, is converted to NV12 at the configured size into a buffer from a
// pool of queueDepth buffers (none free: the picture waits), and is posted as complete at most at the
// frame rate on average, with room for a copy that comes a little early (FramePacer).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/CaptureSource.hpp"

namespace orvane::wlroots {

class SwaySession;
class WaylandClient;

class ScreencopyCaptureSource final : public CaptureSource {
  public:
    // `socket` names the Wayland socket; empty means $WAYLAND_DISPLAY.
    ScreencopyCaptureSource(std::shared_ptr<SwaySession> session, std::string socket = {});

    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

    // Whether the compositor offers wlr-screencopy with damage (version 2 or later); the reason if not.
    bool available(std::string& whyNot) const;

  private:
    std::shared_ptr<SwaySession> session_;
    std::string socket_;
};

class ScreencopyStream final : public CaptureStream {
  public:
    ScreencopyStream(std::string socket, std::string outputName, CaptureDisplay display,
                     CaptureStreamConfiguration configuration, std::weak_ptr<CaptureStreamDelegate> delegate,
                     std::shared_ptr<Queue> sampleQueue);
    ~ScreencopyStream() override;

    Result<void, CaptureSourceError> start() override;
    void stop() override;

  private:
    struct Resources;
    void run();
    void report(CaptureSourceError error);

    std::string socket_;
    std::string outputName_;
    CaptureDisplay display_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;
    std::unique_ptr<Resources> resources_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace orvane::wlroots
