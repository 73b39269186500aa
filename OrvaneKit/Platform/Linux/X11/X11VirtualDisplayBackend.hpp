// Virtual displays on X11: a free output that accepts custom modes (see RandrLayout::freeVirtualOutputs)
// is claimed under a server grab and marked with an owner property; its EDID carries the descriptor's
// vendor, product, serial and name (ORVANE_NAME holds the whole name, ORVANE_SCALE the pixels per point
// of a HiDPI display), and applying settings creates a
// reduced-blanking mode and turns the output on beside the main display by the one layout rule
// (VirtualDisplayLayout.hpp), the screen grown to fit. Releasing turns it off, deletes the mode, packs our
// other displays into the gap, shrinks the screen to the remaining outputs and removes our properties.
// Leftovers of dead owners are removed before every claim; outputs of live owners are never touched.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::x11 {

class X11VirtualDisplayBackend final : public VirtualDisplayBackend {
  public:
    explicit X11VirtualDisplayBackend(std::shared_ptr<SharedRandrConnection> shared);

    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    // X11 has no scale per output: every program draws at the desktop's Xft.dpi / 96, so a HiDPI display
    // runs at that scale, rounded to a whole number (1 at 96 dpi, 2 at 192 dpi).
    std::uint32_t hiDPIScale(double viewerScale, Size points) const override;

    // Turns off the outputs whose owner is dead, deletes their modes and our properties, and destroys
    // modes of ours that dead processes left unused; answers how many outputs it freed.
    int removeLeftovers();

    struct Running;

  private:
    std::shared_ptr<SharedRandrConnection> shared_;
    std::shared_ptr<Running> running_;
};

}  // namespace orvane::x11
