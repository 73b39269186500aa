// Virtual displays on sway as headless outputs: a free output of ours from the record is reused, else
// `create_output` adds one; applying settings runs it at a custom mode (placed by sway at the right of
// the layout), and dropping the handle retires it and marks it free. Outputs that are not in our
// record are never touched.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::wlroots {

class SwayVirtualDisplayBackend final : public VirtualDisplayBackend {
  public:
    explicit SwayVirtualDisplayBackend(std::shared_ptr<SwaySession> session) : session_(std::move(session)) {}

    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;

  private:
    std::shared_ptr<SwaySession> session_;
};

}  // namespace orvane::wlroots
