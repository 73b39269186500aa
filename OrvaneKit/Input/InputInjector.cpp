#include "OrvaneKit/Input/InputInjector.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvane {

namespace {

// The tablet point fields are integers: a coordinate that is not finite or does not fit cannot be
// made into one, and the event is skipped.
std::optional<std::int64_t> truncated(double value) {
    // Converting a double outside the 64-bit range is undefined, so the bound sits a little under
    // 2^63 (about 9.223e18): 9.2e18 still converts, 9.21e18 gives none.
    constexpr double limit = 9.2e18;  // below 2^63
    if (!std::isfinite(value) || std::fabs(value) > limit) {
        return std::nullopt;
    }
    // Drops the fraction towards zero: 12.9 becomes 12 and -3.7 becomes -3.
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

std::shared_ptr<InputInjector> InputInjector::create(std::shared_ptr<EventPoster> source) {
    return std::shared_ptr<InputInjector>(new InputInjector(std::move(source)));
}

InputInjector::InputInjector(std::shared_ptr<EventPoster> source) : source_(std::move(source)) {}

void InputInjector::post(const std::vector<PlannedEvent>& planned) {
    for (const PlannedEvent& event : planned) {
        postOne(event);
    }
}

void InputInjector::postOne(const PlannedEvent& planned) {
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, PlannedEvent::Mouse>) {
                const PointerEventType type = kind.type;
                if (!std::isfinite(planned.position.x) || !std::isfinite(planned.position.y)) {
                    return;
                }
                PointerEvent event;
                event.type = type;
                event.position = planned.position;
                switch (type) {
                    case PointerEventType::leftMouseDown:
                        clickCount_ = 1;
                        event.clickState = 1;
                        break;
                    case PointerEventType::leftMouseUp:
                    case PointerEventType::leftMouseDragged:
                        event.clickState = clickCount_;
                        break;
                    case PointerEventType::mouseMoved:
                        break;
                }
                if (planned.tablet) {
                    const auto x = truncated(planned.position.x);
                    const auto y = truncated(planned.position.y);
                    if (!x || !y) {
                        return;
                    }
                    event.pressure = planned.pressure;
                    event.tablet = TabletPoint{planned.pressure, planned.tiltX, planned.tiltY, *x, *y};
                } else if (type == PointerEventType::leftMouseDown ||
                           type == PointerEventType::leftMouseDragged) {
                    event.pressure = planned.pressure;  // up and moved events carry no pressure
                }
                if (source_) {
                    source_->post(event);
                }
            } else if constexpr (std::is_same_v<Kind, PlannedEvent::Scroll>) {
                if (source_) {
                    source_->post(ScrollEvent{planned.position, kind.dy, kind.dx, 0});
                }
            } else {
                if (source_) {
                    source_->post(ProximityEvent{kind.entering, ProximityEvent::pen, 0xFFFF});
                }
            }
        },
        planned.kind);
}

}  // namespace orvane
