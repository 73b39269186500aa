// Screen capture on GNOME: the displays are Mutter's monitors. A stream of a virtual monitor this process
// made takes the pictures of its screen-cast stream (PipeWire, BGRx in shared memory); a stream of one
// of Mutter's own monitors (to mirror it) records it in a screen-cast session of its own when it starts.
// Mutter sends a picture only when the monitor changed, and says what changed where it attaches damage:
// pictures without damage are idle and give nothing. Each picture is handed on as PictureFeed says.
// When Mutter ends the stream (it closed the session, the PipeWire stream failed or was disconnected,
// the monitor was removed, Mutter or the bus went away) the stream reports its stop with why.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/CaptureSource.hpp"

namespace orvane::mutter {

class MutterSession;

class MutterCaptureSource final : public CaptureSource {
  public:
    explicit MutterCaptureSource(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}

    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

  private:
    std::shared_ptr<MutterSession> session_;
};

}  // namespace orvane::mutter
