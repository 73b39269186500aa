/*
 * Plans a viewer's input event against bounds read afresh for that event, and posts the result in
 * a separate step, so the caller holds the plan before anything is injected.
 */
#include "OrvaneKit/Extend/SessionInput.hpp"

#include <utility>

#include "OrvaneKit/Input/InputInjector.hpp"

namespace orvane {

SessionInput::SessionInput(std::shared_ptr<EventPoster> poster, BoundsProvider bounds)
    : bounds_(std::move(bounds)), injector_(InputInjector::create(std::move(poster))) {}

std::vector<PlannedEvent> SessionInput::plan(const InputEvent& event) {
    return planner_.plan(event, bounds_());
}

void SessionInput::inject(const std::vector<PlannedEvent>& planned) {
    injector_->post(planned);
}

}  // namespace orvane
