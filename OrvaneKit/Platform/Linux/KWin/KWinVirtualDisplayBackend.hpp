// Virtual displays on KWin: each is a screen cast of a virtual output that KWin adds for it. Applying
// settings asks for the output at the mode's size in points and the display's scale, so that its
// pixels (points x scale) are the viewer's own; the cast's PipeWire stream is then the capture. The
// output's name is ours, and our record gives it the descriptor's identity. Dropping the handle closes
// the cast and KWin removes the output; a process that dies drops its connection, which does the same.
// KWin places a new output itself, right of the others.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::kwin {

class KWinVirtualDisplayBackend final : public VirtualDisplayBackend {
  public:
    explicit KWinVirtualDisplayBackend(std::shared_ptr<KWinScreencastSession> session)
        : session_(std::move(session)) {}

    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    // KWin scales each output by itself: a viewer's display runs at the viewer's scale, made whole, so
    // that its pixels are the viewer's own (the virtual output takes points and that scale).
    std::optional<std::uint32_t> viewerDisplayScale(double viewerScale, Size /*points*/) const override {
        return wholeOutputScale(viewerScale);
    }

  private:
    std::shared_ptr<KWinScreencastSession> session_;
};

}  // namespace orvane::kwin
