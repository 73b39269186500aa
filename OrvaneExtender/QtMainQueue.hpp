// The kit's main queue on the Qt event loop: engines post their main-thread work here and it runs
// between the application's events, so no engine needs to know Qt.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane::app {

class QtMainQueue final : public MainQueue {
  public:
    // Made on the thread that runs the Qt event loop; jobs run there.
    QtMainQueue();
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    void post(Job job) override;
    TimerHandle postAfter(Duration delay, Job job) override;
    TimerHandle postRepeating(Duration interval, Job job) override;
    bool isCurrent() const override;

  private:
    const std::string label_ = "main";
    // Jobs are delivered to this object, so none runs once the queue is gone.
    std::unique_ptr<QObject> context_;
};

}  // namespace orvane::app
