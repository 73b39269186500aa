// Virtual displays on sway as headless outputs: a free output of ours from the record is reused, else
// `create_output` adds one; applying settings runs it at a custom mode, placed beside the main output by
// the one layout rule (VirtualDisplayLayout.hpp), and dropping the handle retires it, marks it free and
// lets our other outputs close the gap. Outputs that are not in our
// record are never touched.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::wlroots {

class SwayVirtualDisplayBackend final : public VirtualDisplayBackend {
  public:
    explicit SwayVirtualDisplayBackend(std::shared_ptr<SwaySession> session);

    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    // sway scales each output by itself: a viewer's display runs at the viewer's scale, made whole. sway
    // 1.7 would take a fractional scale, but its clients draw at the next whole one and sway shrinks that.
    std::optional<std::uint32_t> viewerDisplayScale(double viewerScale, Size /*points*/) const override {
        return wholeOutputScale(viewerScale);
    }

    struct Running;

  private:
    std::shared_ptr<SwaySession> session_;
    std::shared_ptr<Running> running_;
};

}  // namespace orvane::wlroots
