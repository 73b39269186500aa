// An event poster that records what it is asked to post, in order; it can refuse chosen events, as a
// platform that cannot make them would, and its trust answer is set by the test.
#pragma once

#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::test {

using PostedEvent = std::variant<PointerEvent, ScrollEvent, ProximityEvent>;

class RecordingEventPoster final : public EventPoster {
  public:
    bool isTrusted() const override;
    bool post(const PointerEvent& event) override;
    bool post(const ScrollEvent& event) override;
    bool post(const ProximityEvent& event) override;

    std::vector<PostedEvent> posted() const;
    void setTrusted(bool trusted);
    // Events for which the predicate holds are refused (answered false, not recorded).
    void refuse(std::function<bool(const PostedEvent&)> predicate);

  private:
    bool record(PostedEvent event);

    mutable std::mutex mutex_;
    std::vector<PostedEvent> posted_;
    std::function<bool(const PostedEvent&)> refuse_;
    bool trusted_ = true;
};

}  // namespace orvane::test
