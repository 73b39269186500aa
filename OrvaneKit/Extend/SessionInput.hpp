// A session's input channel: plans each input event of the viewer on the streamed display as it lies
// now, and posts the planned system events through the platform's poster. A session makes one once its
// pipeline knows the display it streams, and uses it on the session queue only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "OrvaneKit/Input/InputPlanner.hpp"
#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"

namespace orvane {

class InputInjector;

class SessionInput {
  public:
    // The streamed display's current bounds in global coordinates.
    using BoundsProvider = std::function<Rect()>;

    // `poster` posts the events (without one nothing is posted); `bounds` is asked once per event.
    SessionInput(std::shared_ptr<EventPoster> poster, BoundsProvider bounds);

    // The system events for one viewer event, in posting order; updates the stylus proximity.
    std::vector<PlannedEvent> plan(const InputEvent& event);
    // Posts events planned by plan().
    void inject(const std::vector<PlannedEvent>& planned);

  private:
    const BoundsProvider bounds_;
    InputPlanner planner_;
    const std::shared_ptr<InputInjector> injector_;
};

}  // namespace orvane
