// The application's engines on this machine's services: the Qt main queue and the runtime, the user
// defaults file, the desktop's backends and the session services around them (FrontEnd/), the H.264
// decoder, the display server and the role controller around it. Made once, at start.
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
