// Screen capture on X11: the RandR outputs that show something are the capturable displays (display
// ID = the output's XID, as the display services number them), and each stream grabs its output's
// rectangle of the root window through its own X connection (see X11CaptureStream).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/CaptureSource.hpp"

namespace orvane::xclient {
class XClientConnection;
}

namespace orvane::x11capture {

using xclient::XClientConnection;

class X11CaptureSource final : public CaptureSource {
  public:
    // An empty name means $DISPLAY. The connection is opened at the first query and again after the
    // server went away.
    explicit X11CaptureSource(std::string displayName = {});
    ~X11CaptureSource() override;

    Result<std::vector<CaptureDisplay>, CaptureSourceError> displays() override;
    Result<std::shared_ptr<CaptureStream>, CaptureSourceError> makeStream(
        const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) override;

  private:
    std::string displayName_;
    std::mutex mutex_;
    std::unique_ptr<XClientConnection> connection_;
};

// The outputs that show something (RandR's layout, read whole), with their rectangle of the root
// window, in the server's order; none without usable RandR or when the layout changed while read.
std::optional<std::vector<CaptureDisplay>> capturableDisplays(XClientConnection& connection);

std::shared_ptr<CaptureSource> makeX11CaptureSource(std::string displayName = {});

}  // namespace orvane::x11capture
