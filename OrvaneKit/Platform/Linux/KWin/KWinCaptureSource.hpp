// Screen capture on KWin: the displays are those the display services show. A stream of a virtual
// output of ours takes the pictures of its screen cast; a stream of one of KWin's own outputs (to
// mirror it) casts that output in a screen cast of its own when it starts. KWin sends a picture when the
// output changed and says what changed; each picture is handed on as PictureFeed says. When KWin ends
// the cast (it closed it, its PipeWire stream failed or was disconnected, the connection broke) the
// stream reports its stop with why.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"

namespace orvane::kwin {

class KWinCaptureSource final : public CaptureSource {
  public:
    KWinCaptureSource(std::shared_ptr<KWinScreencastSession> session,
                      std::shared_ptr<DisplayServices> services)
        : session_(std::move(session)), services_(std::move(services)) {}

    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

  private:
    std::shared_ptr<KWinScreencastSession> session_;
    std::shared_ptr<DisplayServices> services_;
};

}  // namespace orvane::kwin
