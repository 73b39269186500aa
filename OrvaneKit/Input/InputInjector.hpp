// Posts a viewer's input on the display it shows: asks the owner for that display's bounds once per
// input event, plans the event with its own planner (its own stylus proximity state) and posts every
// planned event, in order, through the platform's event poster.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "OrvaneKit/Input/InputPlanner.hpp"
#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"

namespace orvane {

class InputInjector {
  public:
    // The current bounds of the target display in global display coordinates.
    using BoundsProvider = std::function<Rect()>;

    // `source` posts the events; without one nothing is posted (as when no event source could be
    // made). The injector does not check trust before posting: granting it is left to the user.
    static std::shared_ptr<InputInjector> create(BoundsProvider boundsProvider,
                                                 std::shared_ptr<EventPoster> source);

    // Plans the event on the display's current bounds and posts what was planned. An event that
    // cannot be made is skipped; the rest still go. Called from one thread at a time.
    void handle(const InputEvent& event);

    // Whether the process may post input now.
    static bool isTrusted(const EventPoster& poster) { return poster.isTrusted(); }
    // Asks for that permission where the platform asks the user; answers whether it is granted now.
    static bool requestTrust(EventPoster& poster) { return poster.requestTrust(); }

    const InputPlanner& planner() const { return planner_; }
    std::int64_t clickCount() const { return clickCount_; }

  private:
    InputInjector(BoundsProvider boundsProvider, std::shared_ptr<EventPoster> source);
    void post(const PlannedEvent& planned);

    InputPlanner planner_;
    const BoundsProvider boundsProvider_;
    const std::shared_ptr<EventPoster> source_;
    // Stamped on up and drag events; only ever set to 1, so every click is a single click.
    std::int64_t clickCount_ = 1;
};

}  // namespace orvane
