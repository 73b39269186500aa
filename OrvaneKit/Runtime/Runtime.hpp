// Everything an engine needs to run its work: the clock, the main queue, new serial queues and the
// shared worker pool. The application and tools use SystemRuntime; tests use VirtualRuntime
// (tests/support), where time moves only when the test says so.
#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

class Runtime {
  public:
    virtual ~Runtime() = default;

    virtual const Clock& clock() const = 0;
    virtual const std::shared_ptr<MainQueue>& mainQueue() const = 0;
    // A new serial queue; its label names it in logs ("orvane.session", "orvane.capture", ...).
    virtual std::shared_ptr<Queue> makeSerialQueue(std::string label) = 0;
    // Jobs posted here may run at the same time as each other: pipeline build-up, tear-down, polling.
    virtual const std::shared_ptr<Queue>& workers() const = 0;
};

}  // namespace orvane
