// The application's engines on this machine's services: the Qt main queue and the runtime, the user
// defaults file, Avahi, TCP, the X11 displays, capture, the H.264 codecs and XTest, the display server
// and the role controller around it. Made once, at start.
#pragma once

#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/QtMainQueue.hpp"
#include "OrvaneExtender/QtVideoSurface.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"

namespace orvane::app {

class AppEngines {
  public:
    // `extendCheck` goes to the role controller: whether the extend role may run now. `observePictures`
    // sees every picture the monitor role decodes.
    explicit AppEngines(RoleController::ExtendCheck extendCheck = {},
                        QtVideoSurface::PictureObserver observePictures = {});
    ~AppEngines();

    const std::shared_ptr<AppContext>& context() const { return context_; }

  private:
    std::shared_ptr<QtMainQueue> mainQueue_;
    std::unique_ptr<SystemRuntime> runtime_;
    std::shared_ptr<AppContext> context_;
};

}  // namespace orvane::app
