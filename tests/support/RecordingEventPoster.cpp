/*
 * Funnels the three kinds of event into one record step, which asks the refusal predicate and then
 * appends, under the mutex that guards all state, so events from several threads keep one order.
 */
#include "tests/support/RecordingEventPoster.hpp"

namespace orvane::test {

bool RecordingEventPoster::isTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

bool RecordingEventPoster::post(const PointerEvent& event) {
    return record(event);
}

bool RecordingEventPoster::post(const ScrollEvent& event) {
    return record(event);
}

bool RecordingEventPoster::post(const ProximityEvent& event) {
    return record(event);
}

bool RecordingEventPoster::record(PostedEvent event) {
    std::lock_guard lock(mutex_);
    // The predicate runs with the mutex held, so it must not call back into this poster.
    if (refuse_ && refuse_(event)) {
        return false;
    }
    posted_.push_back(std::move(event));
    return true;
}

std::vector<PostedEvent> RecordingEventPoster::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

void RecordingEventPoster::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void RecordingEventPoster::refuse(std::function<bool(const PostedEvent&)> predicate) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(predicate);
}

}  // namespace orvane::test
