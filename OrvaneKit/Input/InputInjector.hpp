// Posts a viewer's input, already planned on the display it shows (InputPlanner), through the
// platform's event poster: every planned event in order, with the click state the poster wants.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane {

class InputInjector {
  public:
    // `source` posts the events; without one nothing is posted (as when no event source could be
    // made). The injector does not check trust before posting: granting it is left to the user.
    static std::shared_ptr<InputInjector> create(std::shared_ptr<EventPoster> source);

    // Posts the events planned for one input event. An event that cannot be made is skipped; the
    // rest still go. Called from one thread at a time.
    void post(const std::vector<PlannedEvent>& planned);

    // Whether the process may post input now.
    static bool isTrusted(const EventPoster& poster) { return poster.isTrusted(); }

    std::int64_t clickCount() const { return clickCount_; }

  private:
    explicit InputInjector(std::shared_ptr<EventPoster> source);
    void postOne(const PlannedEvent& planned);

    const std::shared_ptr<EventPoster> source_;
    // Stamped on up and drag events; only ever set to 1, so every click is a single click.
    std::int64_t clickCount_ = 1;
};

}  // namespace orvane
